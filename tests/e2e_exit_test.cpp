// Ending the program: File > Exit clears the normal screen and saves nothing; the console's
// interrupt keys do not end it.
#include <gtest/gtest.h>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

// Runs the editor in a tmux session on copies of the sample files and judges it by captured
// screens. Both tests wait until typed text shows before going on, because a check made sooner
// could pass before the program had read the keys.
TEST(Exit, LeavesABlankNormalScreenWithTheCursorTopLeftAndTheFilesUnchanged) {
  ScratchDir tree;
  copy_sample_files(tree);
  Launch launch = editor_launch(tree);
  // Gives the normal screen something to clear; on an empty one the blank-row checks would prove
  // little.
  launch.text_before = "C:\\>bootduet boot\r\n";
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("typed");
  session.send_keys({"Tab"});
  session.send_text("more");
  // Columns 2 and 41 are the two boxes, so both hold unsaved edits before the exit and the file
  // comparisons below mean something.
  ASSERT_TRUE(session.wait_until(
      [](const Screen& s) { return s.text(41, 3, 4) == "more" && s.text(2, 3, 5) == "typed"; }, 5s,
      "the typing in both boxes"));

  ASSERT_TRUE(exit_editor(session));
  const Screen screen = session.capture();
  EXPECT_FALSE(screen.alternate_on);
  for (int y = 0; y < screen.height(); ++y) {
    EXPECT_TRUE(screen.row_is_blank(y)) << "row " << y << "\n" << screen.dump();
    for (int x = 0; x < screen.width(); ++x) {
      const Cell& cell = screen.at(x, y);
      // Cleared to the terminal's own colours: a light terminal stays light.
      ASSERT_TRUE(cell.fg == kDefaultColour && cell.bg == kDefaultColour) << x << "," << y << "\n"
                                                                          << screen.dump_colours();
    }
  }
  EXPECT_EQ(screen.cursor, (Cursor{0, 0, true})) << screen.dump();
  EXPECT_EQ(read_autoexec(tree), sample_file("AUTOEXEC.BAT"));
  EXPECT_EQ(read_config(tree), sample_file("CONFIG.SYS"));
}

TEST(Exit, CtrlCAndCtrlBackslashDoNotEndTheProgram) {
  ScratchDir tree;
  copy_sample_files(tree);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_keys({"C-c", "C-\\"});
  session.send_text("z");
  // The z is sent last, so its arrival directly before @ECHO OFF shows that the earlier keys
  // neither ended the program nor left text there.
  EXPECT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 10) == "z@ECHO OFF"; },
                                 5s, "the key typed after Ctrl+C"));
  EXPECT_TRUE(session.running());
  EXPECT_TRUE(exit_editor(session));
}

}  // namespace
}  // namespace bootduet::e2e
