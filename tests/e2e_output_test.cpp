// The picture does not depend on which sequences draw it: the editor in tmux, told by its
// terminfo entry of the erase and scroll region sequences tmux has, must show, cell for cell and
// colour for colour, what it shows under a TERM with no entry, where it writes every cell itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

Launch with_env(const ScratchDir& tree, std::vector<std::string> env) {
  Launch launch = editor_launch(tree);
  env.insert(env.begin(), "env");
  launch.argv.insert(launch.argv.begin(), env.begin(), env.end());
  return launch;
}

// tmux's own entry with the erase it also does (ECH, erasing in the background colour), which
// the entry leaves out; compiled into the tree by tic. REP tmux does not do.
std::string compile_terminfo(const ScratchDir& tree) {
  tree.write("tmux-erase.src",
             "tmux-erase|tmux with its erase,\n\tbce, ech=\\E[%p1%dX, use=tmux-256color,\n");
  const std::string db = tree.path("terminfo").string();
  const std::string command =
      "tic -x -o " + db + " " + tree.path("tmux-erase.src").string() + " 2>/dev/null";
  return std::system(command.c_str()) == 0 ? db : std::string();
}

// A full box of numbered lines, one of them far wider than the box.
std::string many_lines() {
  std::string text;
  for (int i = 0; i < 80; ++i) {
    text += "SET LINE" + std::to_string(i) + "=";
    text += i == 30 ? std::string(300, static_cast<char>('a' + i % 26)) + "END" : "x";
    text += "\r\n";
  }
  return text;
}

// What a person sees: the same glyphs and backgrounds, and the same text colour wherever there
// is text (an erased blank keeps the terminal's own text colour, which nobody can see).
// Empty when they look the same, else where they differ first.
std::string difference(const Screen& a, const Screen& b) {
  // A hidden cursor may stand anywhere.
  if (a.cursor.visible != b.cursor.visible || (a.cursor.visible && !(a.cursor == b.cursor))) {
    return "the cursor";
  }
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const Cell& p = a.at(x, y);
      const Cell& q = b.at(x, y);
      if (p.ch != q.ch || p.bg != q.bg || (p.ch != U' ' && (p.fg != q.fg || p.bold != q.bold))) {
        return "cell " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p.fg) +
               "/" + std::to_string(p.bg) + " against " + std::to_string(q.fg) + "/" +
               std::to_string(q.bg);
      }
    }
  }
  return {};
}

TEST(TerminalSequences, EveryStepShowsTheSamePictureWithAndWithoutTheTerminfoEntry) {
  ScratchDir tree;
  write_dos_files(tree, many_lines(), "FILES=40\r\n");
  const std::string terminfo = compile_terminfo(tree);
  ASSERT_FALSE(terminfo.empty()) << "tic could not compile the entry";
  TmuxSession rich(with_env(tree, {"TERMINFO=" + terminfo, "TERM=tmux-erase"}));
  TmuxSession plain(with_env(tree, {"TERM=xterm-without-an-entry"}));
  ASSERT_TRUE(wait_for_editor(rich));
  ASSERT_TRUE(wait_for_editor(plain));

  const auto same_picture = [&](const std::string& step) {
    ASSERT_TRUE(plain.wait_settled());
    const Screen want = plain.capture();
    const auto same = [&](const Screen& s) { return difference(s, want).empty(); };
    ASSERT_TRUE(rich.wait_until(same, 5s, "the picture of " + step))
        << difference(rich.capture(), want) << "\nwithout an entry:\n"
        << want.dump() << want.dump_colours();
  };
  const auto both = [&](std::initializer_list<std::string> keys, const std::string& step) {
    rich.send_keys(keys);
    plain.send_keys(keys);
    same_picture(step);
  };
  same_picture("the start");
  ASSERT_TRUE(choose_window(rich, 'a'));
  ASSERT_TRUE(choose_window(plain, 'a'));
  same_picture("the maximized box");
  // Down past the box's last row scrolls it line by line, then back up.
  both({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
        "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
        "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"},
       "scrolling down");
  both({"End"}, "the end of the long line");
  both({"Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up",
        "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up"},
       "scrolling up");
  ASSERT_TRUE(choose_file(rich, 'b'));
  ASSERT_TRUE(choose_file(plain, 'b'));
  same_picture("the About box");
}

}  // namespace
}  // namespace bootduet::e2e
