// Every pair of colours the program draws stays readable in the terminals it runs in: the
// program's own screens (the editor, its open menus, a selection, the About box with its button
// held, the load error's message box) are composed headlessly, and each pair of text and
// background found on a glyph is checked, as each colour depth sends it, for a WCAG contrast of
// at least 3:1 in the palettes those terminals show it with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "about/about_form.h"
#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"
#include "terminal/ansi_writer.h"
#include "terminal/pc_palette.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using forms::Attr;
using forms::Event;
using terminal::Rgb;

// A palette by ANSI colour number (0-7, then the bright 8-15), as a terminal's defaults are
// published.
using AnsiPalette = std::array<Rgb, 16>;

constexpr Rgb hex(unsigned v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// xterm's defaults (its XTerm-col resources).
constexpr AnsiPalette kXterm = {hex(0x000000), hex(0xCD0000), hex(0x00CD00), hex(0xCDCD00),
                                hex(0x0000EE), hex(0xCD00CD), hex(0x00CDCD), hex(0xE5E5E5),
                                hex(0x7F7F7F), hex(0xFF0000), hex(0x00FF00), hex(0xFFFF00),
                                hex(0x5C5CFF), hex(0xFF00FF), hex(0x00FFFF), hex(0xFFFFFF)};
// VTE's own defaults: 0xC0 for each lit channel, 0x3F added for the bright eight.
constexpr AnsiPalette kVte = {hex(0x000000), hex(0xC00000), hex(0x00C000), hex(0xC0C000),
                              hex(0x0000C0), hex(0xC000C0), hex(0x00C0C0), hex(0xC0C0C0),
                              hex(0x3F3F3F), hex(0xFF3F3F), hex(0x3FFF3F), hex(0xFFFF3F),
                              hex(0x3F3FFF), hex(0xFF3FFF), hex(0x3FFFFF), hex(0xFFFFFF)};
// The Linux console's, which are the VGA card's.
constexpr AnsiPalette kLinux = {hex(0x000000), hex(0xAA0000), hex(0x00AA00), hex(0xAA5500),
                                hex(0x0000AA), hex(0xAA00AA), hex(0x00AAAA), hex(0xAAAAAA),
                                hex(0x555555), hex(0xFF5555), hex(0x55FF55), hex(0xFFFF55),
                                hex(0x5555FF), hex(0xFF55FF), hex(0x55FFFF), hex(0xFFFFFF)};

double luminance(Rgb c) {
  const auto channel = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The checks themselves, on pairs of known contrast.
TEST(ColourContrast, TheContrastOfKnownPairs) {
  EXPECT_NEAR(contrast(hex(0x000000), hex(0xFFFFFF)), 21.0, 1e-9);
  EXPECT_NEAR(contrast(hex(0x777777), hex(0x777777)), 1.0, 1e-9);
  EXPECT_NEAR(contrast(hex(0xFFFFFF), hex(0xE5E5E5)), 1.26, 0.01);  // white on xterm's grey
  EXPECT_NEAR(contrast(hex(0x000000), hex(0x0000EE)), 2.23, 0.01);  // black on xterm's blue
}

// The PC colour `pc` in a palette given by ANSI number.
Rgb in(const AnsiPalette& palette, int pc) {
  return palette[static_cast<std::size_t>(terminal::ansi_colour(pc) + (pc >= 8 ? 8 : 0))];
}

// How one colour depth shows a pair: the colours it can come out as, text first. With eight
// colours bright text is sent bold, which some terminals brighten (xterm, the Linux console)
// and others do not (VTE): both must read.
struct Shown {
  std::string how;
  std::vector<std::pair<Rgb, Rgb>> looks;
};

std::vector<Shown> ways_shown(Attr a) {
  std::vector<Shown> out;
  out.push_back(
      {"direct colour (VGA values)", {{terminal::kVgaColours[a.fg], terminal::kVgaColours[a.bg]}}});
  out.push_back({"256 colours",
                 {{terminal::colour_256(terminal::kVga256[a.fg]),
                   terminal::colour_256(terminal::kVga256[a.bg])}}});
  const std::pair<const char*, const AnsiPalette*> palettes[] = {
      {"xterm", &kXterm}, {"VTE", &kVte}, {"the Linux console", &kLinux}};
  const Attr e = terminal::eight_colour_attr(a);
  for (const auto& [name, palette] : palettes) {
    out.push_back({std::string("16 colours in ") + name + "'s palette",
                   {{in(*palette, a.fg), in(*palette, a.bg)}}});
    Shown eight{std::string("8 colours in ") + name + "'s palette",
                {{in(*palette, e.fg & 7), in(*palette, e.bg)}}};
    if (e.fg >= 8) eight.looks.push_back({in(*palette, e.fg), in(*palette, e.bg)});
    out.push_back(eight);
  }
  return out;
}

// Hands the program one step of input each time it waits, noting the pairs on the screen it
// shows then.
class CollectingBackend : public forms::HeadlessBackend {
 public:
  CollectingBackend(std::vector<std::vector<Event>> steps, std::set<std::pair<int, int>>& pairs)
      : steps_(std::move(steps)), pairs_(pairs) {}
  std::optional<Event> wait_event(std::optional<std::chrono::milliseconds> timeout) override {
    if (queue_empty()) {
      const forms::CellGrid& s = screen();
      for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
          const forms::Cell& c = s.at(x, y);
          if (c.ch != ' ' && c.ch != 0) pairs_.insert({c.attr.fg, c.attr.bg});
        }
      }
      if (next_ == steps_.size()) return std::nullopt;
      for (const Event& e : steps_[next_++]) queue(e);
    }
    return HeadlessBackend::wait_event(timeout);
  }

 private:
  std::vector<std::vector<Event>> steps_;
  std::size_t next_ = 0;
  std::set<std::pair<int, int>>& pairs_;
};

forms::KeyEvent key(forms::Key k, forms::Modifiers m = {}) {
  return {k, 0, m};
}
forms::KeyEvent typed(unsigned char ch, forms::Modifiers m = {}) {
  return {forms::Key::Char, ch, m};
}

// Runs the program's forms on `dos_dir` through `steps`, collecting the pairs drawn.
void collect_pairs(const std::string& dos_dir, std::vector<std::vector<Event>> steps,
                   std::set<std::pair<int, int>>& pairs) {
  const dos::CommandLine command_line(dos_dir);
  dos::Files files;
  editor::EditorState state;
  forms::Application app(std::make_unique<CollectingBackend>(std::move(steps), pairs));
  app.describe(editor::bootduet_form(files, command_line, state));
  app.describe(about::about_form());
  try {
    app.LoadForm(editor::kFormName);
    app.ShowModal(editor::kFormName);
  } catch (const forms::InputClosed&) {
    // Every step taken.
  } catch (const forms::ProgramEnd&) {
    // The load error's box was closed.
  }
}

TEST(ColourContrast, EveryPairTheProgramDrawsReadsInEveryPalette) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\nPATH C:\\DOS\r\n", "FILES=40\r\n");
  const forms::Modifiers alt{.alt = true};
  const forms::Modifiers shift{.shift = true};
  std::set<std::pair<int, int>> pairs;
  collect_pairs(
      tree.path(kDosDir).string(),
      {
          {key(forms::Key::Right, shift), key(forms::Key::Right, shift)},  // a selection
          {typed('f', alt)},                                               // File open
          {key(forms::Key::Down)},                                         // an item lit
          {key(forms::Key::Right)},                                        // the Window menu
          {key(forms::Key::Escape), typed('f', alt), typed('b')},          // the About box
          // OK held down under the pointer: the button's colours swapped.
          {forms::MouseEvent{forms::MouseAction::Press, forms::MouseButton::Left, 37, 17}},
      },
      pairs);
  collect_pairs(tree.path("missing").string(), {{key(forms::Key::Enter)}}, pairs);
  // The editor's own colours and the menus' at least: a screen that drew nothing proves nothing.
  ASSERT_GE(pairs.size(), 6u);

  for (const auto& [fg, bg] : pairs) {
    const Attr attr{static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
    for (const Shown& shown : ways_shown(attr)) {
      for (const auto& [text, background] : shown.looks) {
        EXPECT_GE(contrast(text, background), 3.0)
            << "colour " << fg << " on " << bg << " in " << shown.how;
      }
    }
  }
}

}  // namespace
}  // namespace bootduet::e2e
