// The writer's frames judged by another terminal emulator: libvterm decodes every frame of
// random edits, scrolls and fills, and must end up showing exactly the grid, colours and cursor.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <random>
#include <string>

#include "terminal/ansi_writer.h"
#include "terminal/cp437.h"

namespace bootduet::terminal {
namespace {

constexpr int kWidth = 50;
constexpr int kHeight = 14;

// Past the REP (CSI digits b) that starts at `at`; 0 when none starts there.
std::size_t repeat_end(const std::string& bytes, std::size_t at) {
  if (bytes.compare(at, 2, "\x1b[") != 0) return 0;
  std::size_t i = at + 2;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
  return i < bytes.size() && bytes[i] == 'b' ? i + 1 : 0;
}

class Emulator {
 public:
  Emulator() : vt_(vterm_new(kHeight, kWidth), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    feed("\x1b[?7l");  // no autowrap, as the terminal backend sets it
  }

  void feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

  // As tmux 3.3a takes REP: after anything but a printable ASCII character it repeats nothing.
  void feed_repeating_only_ascii(const std::string& bytes) {
    std::string kept;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t end = repeat_end(bytes, i);
      if (end == 0) {
        kept += bytes[i];
        continue;
      }
      const unsigned char before = kept.empty() ? 0 : static_cast<unsigned char>(kept.back());
      if (before >= 0x20 && before < 0x7F) kept.append(bytes, i, end - i);
      i = end - 1;
    }
    feed(kept);
  }

  // The first cell that differs from `g`, as text; empty when the screen is the grid.
  std::string difference(const forms::CellGrid& g) const {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        const forms::Cell want = g.at(x, y);
        const char32_t glyph = c.chars[0] == 0 ? U' ' : c.chars[0];
        const bool same = glyph == cp437_to_unicode(want.ch) &&
                          index(c.fg) == colour(want.attr.fg) &&
                          index(c.bg) == colour(want.attr.bg);
        if (!same) {
          return "cell " + std::to_string(x) + "," + std::to_string(y) + ": U+" +
                 std::to_string(static_cast<unsigned>(glyph)) + " fg " +
                 std::to_string(index(c.fg)) + " bg " + std::to_string(index(c.bg)) +
                 ", wanted byte " + std::to_string(want.ch) + " fg " +
                 std::to_string(colour(want.attr.fg)) + " bg " +
                 std::to_string(colour(want.attr.bg));
        }
      }
    }
    return {};
  }

  std::pair<int, int> cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.col, pos.row};
  }

 private:
  static int index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }
  static int colour(int pc) { return ansi_colour(pc) + (pc >= 8 ? 8 : 0); }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
};

// Screens like the program's: blank areas in a few colours, box lines, text, and boxes that
// scroll their lines.
class Scenes {
 public:
  explicit Scenes(unsigned seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  forms::Attr attr() {
    static constexpr forms::Attr kAttrs[] = {{7, 0}, {15, 1}, {0, 7}, {14, 1}, {0, 3}, {15, 12}};
    return kAttrs[pick(0, 5)];
  }

  void text(forms::CellGrid& g, int y, int x0, int x1) {
    const forms::Attr a = attr();
    for (int x = x0; x < x1; ++x) {
      const int kind = pick(0, 9);
      const unsigned char ch = kind < 3   ? ' '
                               : kind < 5 ? 0xCD
                                          : static_cast<unsigned char>(pick(0x21, 0xFE));
      g.put(x, y, forms::Cell{ch, a});
    }
  }

  void change(forms::CellGrid& g) {
    switch (pick(0, 4)) {
      case 0: {  // a box scrolls its lines by up to three, frame and bar staying
        const int top = pick(0, kHeight - 4);
        const int bottom = pick(top + 3, kHeight - 1);
        const int x0 = pick(0, 3);
        const int x1 = pick(kWidth - 4, kWidth);
        const int by = pick(1, 3) * (pick(0, 1) ? 1 : -1);
        forms::CellGrid old = g;
        for (int y = top; y <= bottom; ++y) {
          const int from = y + by;
          for (int x = x0; x < x1; ++x) {
            if (from >= top && from <= bottom) g.put(x, y, old.at(x, from));
          }
          if (from < top || from > bottom) text(g, y, x0, x1);
        }
        g.put(x1 - 1, pick(top, bottom), forms::Cell{0xB2, {0, 3}});
        break;
      }
      case 1:  // a few cells
        for (int i = pick(1, 6); i > 0; --i) {
          g.put(pick(0, kWidth - 1), pick(0, kHeight - 1), forms::Cell{'x', attr()});
        }
        break;
      case 2:  // a blank area, as a dialog's body
        g.fill(forms::Rect{pick(0, kWidth - 2), pick(0, kHeight - 2), pick(1, kWidth), pick(1, 6)},
               forms::Cell{' ', attr()});
        break;
      case 3: {  // a line of one glyph
        const int y = pick(0, kHeight - 1);
        const int x = pick(0, kWidth - 2);
        const forms::Cell c{static_cast<unsigned char>(pick(0, 1) ? 0xC4 : '-'), attr()};
        for (int i = x; i < kWidth && i < x + pick(2, 40); ++i) g.put(i, y, c);
        break;
      }
      default:  // some text
        text(g, pick(0, kHeight - 1), pick(0, kWidth / 2), pick(kWidth / 2, kWidth));
        break;
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(AnsiWriterOnATerminal, EveryFrameShowsTheGridWhicheverSequencesTheTerminalHas) {
  struct Case {
    const char* what;
    TerminfoFeatures sequences;
    bool repeats_only_ascii = false;
  };
  const Case cases[] = {
      {"xterm", {true, true, true, true, true}},
      // xterm's entry in tmux 3.3a, which repeats only ASCII.
      {"xterm-256color in tmux", {true, true, true, true, true}, true},
      {"linux console", {true, true, false, true, false}},
      {"tmux", {false, false, false, true, true}},
      {"no terminfo entry", {}},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      TerminalCaps caps{true, ColourDepth::Sixteen, CursorStyle::Decscusr};
      caps.sequences = c.sequences;
      AnsiWriter writer(caps);
      Emulator terminal;
      Scenes scenes(seed);
      forms::CellGrid g(kWidth, kHeight, forms::Cell{' ', {7, 0}});
      for (int y = 0; y < kHeight; ++y) scenes.text(g, y, 0, kWidth);
      for (int step = 0; step < 60; ++step) {
        const forms::Cursor cursor{scenes.pick(0, kWidth - 1), scenes.pick(0, kHeight - 1), true,
                                   forms::CursorShape::Underline};
        const std::string bytes = writer.frame(g, cursor);
        if (c.repeats_only_ascii) {
          terminal.feed_repeating_only_ascii(bytes);
        } else {
          terminal.feed(bytes);
        }
        const std::string diff = terminal.difference(g);
        ASSERT_EQ(diff, "") << c.what << ", seed " << seed << ", step " << step;
        ASSERT_EQ(terminal.cursor(), std::make_pair(cursor.x, cursor.y))
            << c.what << ", seed " << seed << ", step " << step;
        scenes.change(g);
      }
    }
  }
}

// What stands before each REP is one printable ASCII byte, in either locale, on every kind of
// screen and frame.
TEST(AnsiWriterOnATerminal, RepeatsNothingButAPrintableAsciiCharacter) {
  int repeats = 0;
  for (const bool utf8 : {true, false}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      TerminalCaps caps{utf8, ColourDepth::Sixteen, CursorStyle::Decscusr};
      caps.sequences = {true, true, true, true, true};
      AnsiWriter writer(caps);
      Scenes scenes(seed);
      forms::CellGrid g(kWidth, kHeight, forms::Cell{' ', {7, 0}});
      for (int y = 0; y < kHeight; ++y) scenes.text(g, y, 0, kWidth);
      for (int step = 0; step < 60; ++step) {
        const std::string bytes = writer.frame(g, forms::Cursor{});
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (repeat_end(bytes, i) == 0) continue;
          ++repeats;
          const unsigned char before = i == 0 ? 0 : static_cast<unsigned char>(bytes[i - 1]);
          ASSERT_TRUE(before >= 0x20 && before < 0x7F)
              << "REP after byte " << int{before} << ", utf8 " << utf8 << ", seed " << seed;
        }
        scenes.change(g);
      }
    }
  }
  EXPECT_GT(repeats, 0) << "the scenes repeat ASCII too";
}

}  // namespace
}  // namespace bootduet::terminal
