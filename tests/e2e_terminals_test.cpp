// The same picture in every terminal: the real program in tmux, under each terminal type whose
// entry offers other sequences or colours and in a UTF-8 and a C locale, and under GNU screen,
// goes through one fixed session. After each step the terminal must show, cell for cell, the
// grid the program itself composes for the same input, which a headless run of the same forms
// gives step by step beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "about/about_form.h"
#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"
#include "terminal/cp437.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using forms::Event;
using forms::Key;
using forms::KeyEvent;

KeyEvent key(Key k) {
  return KeyEvent{k, 0, {}};
}
KeyEvent typed(unsigned char ch) {
  return KeyEvent{Key::Char, ch, {}};
}
KeyEvent alt(unsigned char letter) {
  return KeyEvent{Key::Char, letter, {false, true}};
}

// One step of the session: what tmux types (key names, or text as it stands) and the same
// input as the forms layer takes it.
struct Step {
  std::string what;
  std::vector<std::string> keys;
  std::string text;
  std::vector<Event> events;
};

Step repeated(const std::string& what, const std::string& name, Key k, int times) {
  const auto n = static_cast<std::size_t>(times);
  return Step{what, std::vector<std::string>(n, name), {}, std::vector<Event>(n, key(k))};
}

// `lone_escape`: whether the terminal passes on an Esc by itself before the next key comes.
std::vector<Step> session_steps(bool lone_escape) {
  std::vector<Step> steps = {
      {"the start", {}, {}, {}},
      {"the File menu", {"M-f"}, {}, {alt('f')}},
      {"the Window menu", {"Right"}, {}, {key(Key::Right)}},
  };
  if (lone_escape) steps.push_back({"the menu closed", {"Escape"}, {}, {key(Key::Escape)}});
  steps.insert(steps.end(),
               {
                   {"the About box", {"M-f", "b"}, {}, {alt('f'), typed('b')}},
                   {"the About box closed", {"Enter"}, {}, {key(Key::Enter)}},
                   {"AUTOEXEC.BAT maximized", {"M-w", "a"}, {}, {alt('w'), typed('a')}},
                   {"a long run of one character",
                    {},
                    std::string(100, 'x'),
                    std::vector<Event>(100, typed('x'))},
                   repeated("scrolling down", "Down", Key::Down, 30),
                   repeated("a page down", "NPage", Key::PageDown, 1),
                   repeated("scrolling up", "Up", Key::Up, 26),
                   {"Restore All", {"M-w", "r"}, {}, {alt('w'), typed('r')}},
                   {"CONFIG.SYS maximized", {"M-w", "c"}, {}, {alt('w'), typed('c')}},
               });
  return steps;
}

// Numbered lines past the box's height, one far wider than the box, and lines of box-drawing
// and accented glyphs in the text itself.
std::string autoexec_text() {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "SET LINE" + std::to_string(i) + "=";
    if (i == 5) text += std::string(30, '\xC4') + "\x82\x82\x82\x82";
    if (i == 12) text += std::string(200, 'y') + "END";
    text += "\r\n";
  }
  return text;
}

struct Terminal {
  std::string term;
  int colours = 16;        // as the entry's `colors` decide: 16 or more, 8, or 0 (none)
  bool bce = false;        // the entry says erased cells take the background colour
  bool highlights = true;  // without colours: the entry has reverse video and bold
};

// What decides how the grid's cells look on a terminal.
struct Look {
  bool utf8 = true;
  int colours = 16;
  bool bce = false;
  bool highlights = true;
};

void PrintTo(const Terminal& t, std::ostream* os) {
  *os << t.term;
}

// How a terminal shows a cell of the program's grid: the CP437 glyph (an ASCII stand-in in
// the C locale); with eight colours, bright text as bold and a bright background as its dark
// twin, where dark text (black, blue, red, magenta) on a twin that dark turns bright white
// to stay readable (black on light blue: white on blue); without colours, a light background
// in reverse video and bright text in bold.
Cell shown(const forms::Cell& c, const Look& look) {
  Cell out;
  out.ch = look.utf8 ? terminal::cp437_to_unicode(c.ch)
                     : static_cast<char32_t>(terminal::cp437_to_ascii(c.ch));
  if (look.colours == 0) {
    const bool light = c.attr.bg == 7 || c.attr.bg >= 9;
    out.reverse = look.highlights && light;
    // Bright text, or coloured text (neither black nor grey) on a light background, is bold.
    out.bold =
        look.highlights &&
        (c.attr.fg >= 8 || (light && c.attr.fg != 0 && c.attr.fg != 7 && c.attr.fg != c.attr.bg));
    return out;
  }
  const bool eight = look.colours == 8;
  const auto dark = [](int colour) {
    const int c = colour & 7;
    return c == 0 || c == 1 || c == 4 || c == 5;
  };
  const int fg = eight && c.attr.bg >= 8 && dark(c.attr.bg) && dark(c.attr.fg) ? 15 : c.attr.fg;
  out.fg = eight ? fg & 7 : fg;
  out.bold = eight && fg >= 8;
  out.bg = eight ? c.attr.bg & 7 : c.attr.bg;
  return out;
}

// A cell for a failure message: its code point in hex, text colour/background, bold.
std::string described(const Cell& c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.ch));
  return std::string(code) + " " + std::to_string(c.fg) + "/" + std::to_string(c.bg) +
         (c.bold ? " bold" : "") + (c.reverse ? " reverse" : "");
}

// Whether the row's cells from x on are what tmux's capture gives for the end of a row that
// EL erased: nothing, read back as blanks in the default colours. (tmux draws them in the
// background they were erased with, but leaves them out of capture-pane, -N or not.)
bool erased_tail(const Screen& s, int x, int y) {
  for (; x < s.width(); ++x) {
    if (!(s.at(x, y) == Cell{})) return false;
  }
  return true;
}

// Where the terminal differs from the grid first; empty when it shows the grid. A blank's text
// colour cannot be seen (an erase sets only the background), so blanks compare by background;
// on a terminal with bce, a row's end of blanks may be one that EL erased.
std::string difference(const Screen& s, const forms::CellGrid& g, const forms::Cursor& cursor,
                       const Look& look) {
  for (int y = 0; y < g.height(); ++y) {
    for (int x = 0; x < g.width(); ++x) {
      const Cell want = shown(g.at(x, y), look);
      const Cell& have = s.at(x, y);
      if (look.bce && want.ch == U' ' && erased_tail(s, x, y)) {
        bool blanks = true;
        for (int i = x; i < g.width(); ++i) blanks = blanks && g.at(i, y) == g.at(x, y);
        if (blanks) break;
      }
      const bool same = have.reverse == want.reverse &&
                        (want.ch == U' ' ? have.ch == U' ' && have.bg == want.bg
                                         : have.ch == want.ch && have.fg == want.fg &&
                                               have.bg == want.bg && have.bold == want.bold);
      if (!same) {
        return "cell " + std::to_string(x) + "," + std::to_string(y) + ": " + described(have) +
               ", wanted " + described(want);
      }
    }
  }
  const bool visible = cursor.visible;
  if (s.cursor.visible != visible ||
      (visible && (s.cursor.x != cursor.x || s.cursor.y != cursor.y))) {
    return "the cursor at " + std::to_string(s.cursor.x) + "," + std::to_string(s.cursor.y) +
           (s.cursor.visible ? "" : " hidden") + ", wanted " + std::to_string(cursor.x) + "," +
           std::to_string(cursor.y) + (visible ? "" : " hidden");
  }
  return {};
}

// The headless backend of the reference run: whenever the program waits for input it has
// none of, `next` compares the picture and hands on the following step's input.
class ReferenceBackend : public forms::HeadlessBackend {
 public:
  explicit ReferenceBackend(std::function<bool(ReferenceBackend&)> next) : next_(std::move(next)) {}
  std::optional<Event> wait_event(std::optional<std::chrono::milliseconds> timeout) override {
    if (queue_empty() && !next_(*this)) return std::nullopt;
    return HeadlessBackend::wait_event(timeout);
  }

 private:
  std::function<bool(ReferenceBackend&)> next_;
};

// Runs the steps in `session` (started on `tree`) and in the program's own forms at once,
// comparing after every step.
void expect_steps_draw_the_grid(const TmuxSession& session, const ScratchDir& tree,
                                const std::vector<Step>& steps, const Look& look) {
  std::size_t at = 0;
  const auto next = [&](ReferenceBackend& reference) {
    const std::string& what = steps[at].what;
    const auto same = [&](const Screen& s) {
      return difference(s, reference.screen(), reference.cursor(), look).empty();
    };
    if (!session.wait_until(same, 5s, what)) {
      const Screen s = session.capture();
      ADD_FAILURE() << "after " << what << ": "
                    << difference(s, reference.screen(), reference.cursor(), look) << "\n"
                    << s.dump() << s.dump_colours();
      return false;
    }
    if (++at == steps.size()) return false;
    const Step& step = steps[at];
    for (const std::string& k : step.keys) session.send_keys({k});
    if (!step.text.empty()) session.send_text(step.text);
    for (const Event& e : step.events) reference.queue(e);
    return true;
  };

  const dos::CommandLine command_line(tree.path(kDosDir).string());
  dos::Files files;
  editor::EditorState state;
  auto backend = std::make_unique<ReferenceBackend>(next);
  forms::Application app(std::move(backend));
  app.describe(editor::bootduet_form(files, command_line, state));
  app.describe(about::about_form());
  try {
    app.LoadForm(editor::kFormName);
    app.ShowModal(editor::kFormName);
    ADD_FAILURE() << "the editor ended";
  } catch (const forms::InputClosed&) {
    // The steps have all been taken, or one failed.
  }
  EXPECT_EQ(at, steps.size()) << "the session stopped at "
                              << steps[std::min(at, steps.size() - 1)].what;
}

Launch launch_with(const ScratchDir& tree, std::vector<std::string> prefix) {
  Launch launch = editor_launch(tree);
  prefix.insert(prefix.end(), launch.argv.begin(), launch.argv.end());
  launch.argv = std::move(prefix);
  return launch;
}

class InTmux : public ::testing::TestWithParam<std::tuple<Terminal, const char*>> {
 protected:
  // The program in tmux under this TERM and locale.
  TmuxSession start(const ScratchDir& tree) const {
    const auto& [terminal, locale] = GetParam();
    return TmuxSession(launch_with(
        tree, {"env", "TERM=" + terminal.term, std::string("LC_ALL=") + locale, "COLORTERM="}));
  }
  Look look() const {
    const auto& [terminal, locale] = GetParam();
    return Look{std::string(locale) != "C", terminal.colours, terminal.bce, terminal.highlights};
  }
};

TEST_P(InTmux, EveryStepShowsTheProgramsGrid) {
  ScratchDir tree;
  write_dos_files(tree, autoexec_text(), "FILES=40\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n");
  expect_steps_draw_the_grid(start(tree), tree, session_steps(true), look());
}

// The message box alone on the desktop.
TEST_P(InTmux, TheLoadErrorBoxShowsTheProgramsGrid) {
  ScratchDir tree;  // no DOS directory: the load fails
  expect_steps_draw_the_grid(start(tree), tree, {{"the load error box", {}, {}, {}}}, look());
}

// One terminal type for each set of what the program takes from an entry among those ncurses
// installs: REP, ECH and EL (with bce), a scroll region with LF and RI, SU and SD, 16, 8 or no
// colours, the cursor shape by DECSCUSR, by the Linux console's sequence or not at all.
const Terminal kTerminals[] = {
    {"xterm-256color", 16, true},
    {"xterm-16color", 16, true},
    {"xterm", 8, true},
    {"xterm-color", 8},
    {"ansi", 8},
    {"vt100", 0},
    {"vt220", 0},
    {"dumb", 0, false, false},
    {"linux", 8, true},
    {"rxvt", 8, true},
    {"rxvt-unicode-256color", 16, true},
    {"screen", 8},
    {"screen-256color", 16},
    {"screen-bce", 8, true},
    {"tmux-256color", 16},
    {"cygwin", 8},
    {"wsvt25", 8, true},
    {"Eterm", 8, true},
};

std::string term_name(const ::testing::TestParamInfo<InTmux::ParamType>& info) {
  std::string name = std::get<0>(info.param).term + "_" + std::get<1>(info.param);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, InTmux,
                         ::testing::Combine(::testing::ValuesIn(kTerminals),
                                            ::testing::Values("C.UTF-8", "C")),
                         term_name);

// GNU screen keeps a screen of its own, which it draws into tmux's pane: what it took from the
// program's bytes is what tmux shows.
TEST(InGnuScreen, EveryStepShowsTheProgramsGrid) {
  if (std::system("command -v screen >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GNU screen is not installed";
  }
  // Run by another user than root, GNU screen 4.9 inside tmux here passes Alt+F on but never the
  // cursor keys (`cat -v` under the same screen shows none arrive), so the picture after them
  // cannot be checked.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "GNU screen passes no cursor keys on for a user other than root here";
  }
  ScratchDir tree;
  write_dos_files(tree, autoexec_text(), "FILES=40\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n");
  // When tmux goes, screen ends with the program instead of waiting detached.
  tree.write("screenrc", "startup_message off\ndefutf8 on\nautodetach off\n");
  const std::filesystem::path sockets = tree.path("screen-sockets");
  std::filesystem::create_directory(sockets);
  std::filesystem::permissions(sockets, std::filesystem::perms::owner_all);
  // screen gives the program TERM=screen; the locale is UTF-8 inside and out. While the
  // program has mouse reports on, screen 4.9 holds an Esc typed alone until the next key (it
  // might begin a mouse report), so this session closes no menu by Esc.
  const TmuxSession session(
      launch_with(tree, {"env", "SCREENDIR=" + sockets.string(), "TERM=tmux-256color",
                         "LC_ALL=C.UTF-8", "screen", "-U", "-c", tree.path("screenrc").string()}));
  // Its entry has eight colours.
  expect_steps_draw_the_grid(session, tree, session_steps(false), Look{true, 8});
}

}  // namespace
}  // namespace bootduet::e2e
