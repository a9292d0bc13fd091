/*
 * Runs small shell scripts in real tmux sessions and checks what the harness reads back: colours,
 * cursor, typed input, exit codes, redirection, size and failure messages. Tests that examine a
 * live script first wait for text it prints, because the session's constructor returns without
 * waiting for the script's output. A long sleep at the end of a script keeps it running while it
 * is examined.
 */
#include "tests/harness/tmux_session.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace bootduet::e2e {
namespace {

// The script gets a shell of its own inside the session's shell, so "exit 7" or a signal ends only
// the inner one and the outer can record it.
Launch shell(const std::string& script, int width = 40, int height = 6) {
  Launch launch;
  launch.argv = {"/bin/sh", "-c", script};
  launch.width = width;
  launch.height = height;
  return launch;
}

TEST(TmuxSession, ReadsColoursTextAndCursorOfPrintf) {
  // The shell's printf expands the octal escapes; \342\227\231 are the bytes E2 97 99, the UTF-8
  // form of ◙.
  TmuxSession session(shell(
      "printf 'plain\\r\\n\\033[31;47mred\\033[0m \\033[94;101mbright\\033[0m \\342\\227\\231'; "
      "exec sleep 30"));
  ASSERT_TRUE(session.wait_for_text("◙"));
  const Screen screen = session.capture();
  EXPECT_EQ(screen.text(0, 0, 5), "plain");
  EXPECT_EQ(screen.text(0, 1, 12), "red bright ◙");
  // SGR 31 is ANSI colour 1, PC colour 4. Bright 94 is ANSI 4, so 1 + 8 = 9, and 101 is ANSI 1, so
  // 4 + 8 = 12.
  EXPECT_EQ(screen.at(0, 1).fg, 4) << screen.dump_colours();
  EXPECT_EQ(screen.at(2, 1).bg, 7);
  EXPECT_EQ(screen.at(3, 1).bg, kDefaultColour);
  EXPECT_EQ(screen.at(4, 1).fg, 9);
  EXPECT_EQ(screen.at(4, 1).bg, 12);
  EXPECT_EQ(screen.cursor, (Cursor{12, 1, true}));
  EXPECT_FALSE(screen.alternate_on);
  EXPECT_TRUE(session.running());
}

TEST(TmuxSession, TypesKeysAndLiteralTextIntoCat) {
  TmuxSession session(shell("exec cat"));
  // Leading '-', ';' anywhere and shell quotes must all arrive as typed.
  const std::string typed = "-l; a;b 'q' \"z\" \\x\\;;";
  session.send_text(typed);
  session.send_keys({"Enter"});
  // Row 0 is the terminal's own echo; row 1 appears only once cat has received the line.
  ASSERT_TRUE(session.wait_until(
      [&](const Screen& s) { return s.text(0, 1, static_cast<int>(typed.size())) == typed; }, 5s,
      "the echo of cat"));
  // On an empty line Ctrl-D means end of file, which ends cat with 0.
  session.send_keys({"C-d"});
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(TmuxSession, SendsRawBytes) {
  // Raw mode hands over the bytes unchanged, and "ready" appears only after stty has set it.
  TmuxSession session(
      shell("stty raw -echo; printf 'ready '; head -c 5 | od -An -tx1; exec sleep 30"));
  ASSERT_TRUE(session.wait_for_text("ready"));
  session.send_bytes(std::string("\x1b[<\0\xff", 5));
  EXPECT_TRUE(session.wait_for_text("1b 5b 3c 00 ff"));
}

TEST(TmuxSession, ReportsExitCodeAndKeepsTheLastScreen) {
  TmuxSession session(shell("printf 'last words'; exit 7"));
  EXPECT_EQ(session.wait_exit(), 7);
  const Screen screen = session.capture();
  EXPECT_EQ(screen.text(0, 0, 10), "last words") << screen.dump();
  EXPECT_TRUE(screen.row_is_blank(5)) << screen.dump();
}

TEST(TmuxSession, ReportsDeathBySignal) {
  TmuxSession session(shell("kill -TERM $$"));
  // The shell reports a killed command as 128 plus the signal number; SIGTERM is 15.
  EXPECT_EQ(session.wait_exit(), 128 + 15);
}

TEST(TmuxSession, SeesTheAlternateScreenAndHiddenCursor) {
  TmuxSession session(shell("printf 'normal'; printf '\\033[?1049h\\033[?25lalt'; exec sleep 30"));
  ASSERT_TRUE(session.wait_for_text("alt"));
  const Screen screen = session.capture();
  EXPECT_TRUE(screen.alternate_on);
  EXPECT_FALSE(screen.cursor.visible);
  EXPECT_FALSE(screen.find("normal").has_value());
}

TEST(TmuxSession, KeepsCursorStateAfterExitAndPrintsTextBefore) {
  // The escape counts row and column from 1, the cursor from 0: 2;3 becomes x 2, y 1.
  Launch launch = shell("printf '\\033[2;3H'; exit 4");
  launch.text_before = "before";
  TmuxSession session(launch);
  EXPECT_EQ(session.wait_exit(), 4);
  const Screen screen = session.capture();
  EXPECT_EQ(screen.text(0, 0, 6), "before");
  EXPECT_EQ(screen.cursor, (Cursor{2, 1, true}));
}

TEST(TmuxSession, RedirectsStandardStreamsAndRunsInTheWorkingDirectory) {
  test_support::ScratchDir tree;
  tree.write("in.txt", "from the file\n");
  Launch launch = shell("pwd; cat; printf 'to the file\\r\\n'");
  launch.working_dir = tree.root();
  launch.stdout_path = tree.path("out.txt");
  launch.stdin_path = tree.path("in.txt");
  TmuxSession session(launch);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(tree.read("out.txt"), tree.root().string() + "\nfrom the file\nto the file\r\n");
  EXPECT_TRUE(session.capture().row_is_blank(0));
}

TEST(TmuxSession, UsesTheRequestedSizeAndUtf8Locale) {
  TmuxSession session(shell("stty size; echo \"$LANG $TERM\"; exec sleep 30", 81, 7));
  ASSERT_TRUE(session.wait_for_text("C.UTF-8"));
  const Screen screen = session.capture();
  EXPECT_EQ(screen.width(), 81);
  // stty prints rows before columns.
  EXPECT_EQ(screen.text(0, 0, 4), "7 81") << screen.dump();
  EXPECT_NE(screen.row(1).find("C.UTF-8 tmux"), std::string::npos) << screen.dump();
}

TEST(TmuxSession, ResizesTheTerminal) {
  // A shell runs a trap only after the current command ends, so the short sleeps let it answer a
  // resize within about 10 ms.
  TmuxSession session(
      shell("trap 'stty size' WINCH; printf 'ready\\n'; while :; do sleep 0.01; done"));
  ASSERT_TRUE(session.wait_for_text("ready"));
  session.resize(50, 8);
  EXPECT_TRUE(session.wait_for_text("8 50"));
  EXPECT_EQ(session.capture().width(), 50);
}

TEST(TmuxSession, WaitUntilFailsWithTheScreenInItsMessage) {
  TmuxSession session(shell("printf 'shown'; exec sleep 30"));
  ASSERT_TRUE(session.wait_for_text("shown"));
  const auto result = session.wait_for_text("never", 100ms);
  EXPECT_FALSE(result);
  // The dump puts '|' before each row, so this finds the text at column 0.
  EXPECT_NE(std::string(result.message()).find("|shown"), std::string::npos) << result.message();
  EXPECT_TRUE(session.wait_settled(100ms));
  EXPECT_FALSE(session.wait_exit(50ms).has_value());
}

}  // namespace
}  // namespace bootduet::e2e
