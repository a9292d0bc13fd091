// The editor window's picture on an 80 x 25 terminal right after start, and moving the focus.
#include <gtest/gtest.h>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

class EditorPicture : public EditorTest {
 protected:
  ::testing::AssertionResult frame_cell(int x, int y, int fg, int bg) const {
    const Cell& cell = screen_->at(x, y);
    if (is_frame_glyph(cell.ch) && cell.fg == fg && cell.bg == bg) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "cell " << x << "," << y << " is '" << encode_utf8(std::u32string(1, cell.ch)) << "' "
           << cell.fg << "/" << cell.bg << ", expected a frame glyph " << fg << "/" << bg << "\n"
           << screen_->dump() << screen_->dump_colours();
  }
};

TEST_F(EditorPicture, CaptionMenuBarAndAlternateScreen) {
  const Screen& s = *screen_;
  EXPECT_TRUE(s.alternate_on);
  EXPECT_TRUE(s.find_in_row(kCaption, 0)) << s.dump();
  const auto file = s.find_in_row("File", 1);
  const auto window = s.find_in_row("Window", 1);
  ASSERT_TRUE(file && window) << s.dump();
  EXPECT_LT(file->x, window->x);
  // The form is red on light grey: its frame at the sides.
  EXPECT_TRUE(frame_cell(0, 12, 4, 7));
  EXPECT_TRUE(frame_cell(79, 12, 4, 7));
  EXPECT_TRUE(frame_cell(0, 24, 4, 7));
}

TEST_F(EditorPicture, TwoBoxesOf39By21SideBySide) {
  // Inside rows 0-20 are screen rows 2-22; the left box covers columns 1-39, the right 40-78.
  for (const int left : {1, 40}) {
    const int right = left + 38;
    for (const int y : {2, 22}) {
      EXPECT_TRUE(frame_cell(left, y, 0, 7));
      EXPECT_TRUE(frame_cell(right, y, 0, 7));
      EXPECT_TRUE(frame_cell(left + 19, y, 0, 7));
    }
    EXPECT_TRUE(frame_cell(left, 12, 0, 7));
    EXPECT_TRUE(frame_cell(right, 12, 0, 7));
    // Nothing of a box above or below it.
    EXPECT_FALSE(is_frame_glyph(screen_->at(left + 5, 23).ch)) << screen_->dump();
  }
  // The files' first lines, black on grey, inside the frames.
  EXPECT_EQ(screen_->text(2, 3, 9), "@ECHO OFF") << screen_->dump();
  EXPECT_EQ(screen_->text(41, 3, 23), "DEVICE=C:\\DOS\\HIMEM.SYS") << screen_->dump();
  EXPECT_EQ(screen_->at(2, 3).fg, 0);
  EXPECT_EQ(screen_->at(2, 3).bg, 7);
  EXPECT_EQ(screen_->at(41, 3).fg, 0);
}

TEST_F(EditorPicture, LabelsCentredUnderTheBoxesAndLabel1And2NotSeen) {
  const Screen& s = *screen_;
  // "AUTOEXEC.BAT" starts 13 cells into the 39-cell label at column 1, "CONFIG.SYS" 14 cells
  // into the one at column 40.
  EXPECT_EQ(s.find_in_row("AUTOEXEC.BAT", 23), (Point{14, 23})) << s.dump();
  EXPECT_EQ(s.find_in_row("CONFIG.SYS", 23), (Point{54, 23})) << s.dump();
  EXPECT_EQ(s.text(1, 23, 13), std::string(13, ' '));
  EXPECT_EQ(s.at(14, 23).fg, 0) << s.dump_colours();
  EXPECT_EQ(s.at(14, 23).bg, 7);
  EXPECT_EQ(s.at(54, 23).fg, 0);
  // Row 24 is the bottom frame line: Label1 and Label2 (inside row 22) lie below the inside.
  EXPECT_FALSE(s.find_in_row("AUTOEXEC", 24)) << s.dump();
  EXPECT_FALSE(s.find_in_row("CONFIG", 24)) << s.dump();
  for (int y = 1; y < 23; ++y) EXPECT_FALSE(s.find_in_row("AUTOEXEC.BAT", y)) << "row " << y;
}

TEST_F(EditorPicture, CursorStartsInTheAutoexecBoxAndTabAlternates) {
  auto in_left_box = [](const Screen& s) {
    return s.cursor.visible && s.cursor.x >= 2 && s.cursor.x <= 38 && s.cursor.y >= 3 &&
           s.cursor.y <= 21;
  };
  auto in_right_box = [](const Screen& s) {
    return s.cursor.visible && s.cursor.x >= 41 && s.cursor.x <= 77 && s.cursor.y >= 3 &&
           s.cursor.y <= 21;
  };
  EXPECT_TRUE(in_left_box(*screen_)) << screen_->dump();
  session_->send_keys({"Tab"});
  EXPECT_TRUE(session_->wait_until(in_right_box, 5s, "the cursor in the CONFIG.SYS box"));
  session_->send_keys({"Tab"});
  EXPECT_TRUE(session_->wait_until(in_left_box, 5s, "the cursor back in the AUTOEXEC.BAT box"));
  session_->send_keys({"BTab"});
  EXPECT_TRUE(session_->wait_until(in_right_box, 5s, "Shift+Tab to the CONFIG.SYS box"));
  // Tab is not typed into the text.
  EXPECT_EQ(session_->capture().text(41, 3, 7), "DEVICE=");
  EXPECT_TRUE(exit_editor(*session_));
  EXPECT_EQ(read_config(tree_), sample_file("CONFIG.SYS"));
}

TEST_F(EditorPicture, LongLineStaysOnOneRowAndTheBoxScrollsSideways) {
  // Line 12 of the sample AUTOEXEC.BAT (screen row 14) is 51 characters, wider than the box.
  EXPECT_EQ(screen_->text(2, 14, 25), "MODE CON CODEPAGE PREPARE") << screen_->dump();
  EXPECT_EQ(screen_->text(2, 15, 24), "MODE CON CODEPAGE SELECT") << screen_->dump();
  session_->send_keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
                       "Down", "Down", "End"});
  EXPECT_TRUE(session_->wait_until(
      [](const Screen& s) {
        const auto end = s.find_in_row("EGA.CPI)", 14);
        return end && end->x < 39;
      },
      5s, "the end of line 12 scrolled into view"));
}

Launch with_environment(const ScratchDir& tree, std::vector<std::string> env) {
  Launch launch = editor_launch(tree);
  env.insert(env.begin(), "env");
  launch.argv.insert(launch.argv.begin(), env.begin(), env.end());
  return launch;
}

TEST(TerminalKinds, WithoutAUtf8LocaleEveryCellIsAscii) {
  ScratchDir tree;
  write_dos_files(tree, "LF\nKEPT\r\n", "FILES=40\r\n");
  TmuxSession session(with_environment(tree, {"LANG=C", "LC_ALL=C"}));
  ASSERT_TRUE(wait_for_editor(session));
  const Screen s = session.capture();
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      ASSERT_TRUE(s.at(x, y).ch >= U' ' && s.at(x, y).ch < 0x7F) << x << "," << y << "\n"
                                                                 << s.dump();
    }
  }
  EXPECT_EQ(s.text(2, 3, 2), "LF") << s.dump();
  EXPECT_EQ(s.text(5, 3, 4), "KEPT") << "the kept LF takes one cell\n" << s.dump();
  EXPECT_TRUE(exit_editor(session));
}

// xterm's own entry has 8 colours: the entry decides, not the name. The About box's black on
// light blue cannot be shown there (black on blue is unreadable): white on blue instead.
TEST(TerminalKinds, OnAnEightColourTerminalLightBlueFallsBackToBlueWithWhiteText) {
  ScratchDir tree;
  copy_sample_files(tree);
  TmuxSession session(with_environment(tree, {"TERM=xterm", "COLORTERM=truecolor"}));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_EQ(session.capture().at(0, 12).fg, 4);
  ASSERT_TRUE(choose_file(session, 'b'));
  ASSERT_TRUE(session.wait_until(shows_about_box, 5s, "the About box"));
  const Screen s = session.capture();
  EXPECT_EQ(s.at(27, 7).bg, 1) << s.dump_colours();
  EXPECT_EQ(s.at(27, 7).fg, 7) << s.dump_colours();
  EXPECT_TRUE(s.at(27, 7).bold) << "bright white as eight colours show it";
}

// xterm-mono's entry has no colours, though its name is xterm's: no cell gets a colour, and the
// highlights are reverse video and bold. The menu bar is reverse with its access letters bold,
// the chosen item plain, a text box reverse with its selection plain.
TEST(TerminalKinds, OnAMonochromeTerminalNoColourIsSentAndTheHighlightsStayApart) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  TmuxSession session(with_environment(tree, {"TERM=xterm-mono", "COLORTERM=truecolor"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_keys({"S-Right", "S-Right", "S-Right"});
  ASSERT_TRUE(
      session.wait_until([](const Screen& s) { return !s.at(2, 3).reverse; }, 5s, "the selection"));
  const Screen box = session.capture();
  for (int x = 2; x < 5; ++x) EXPECT_FALSE(box.at(x, 3).reverse) << "selected, column " << x;
  EXPECT_TRUE(box.at(5, 3).reverse) << "not selected";
  EXPECT_TRUE(box.at(40, 3).reverse) << "the other box";
  session.send_keys({"M-f"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.find("Save").has_value(); }, 5s,
                                 "the File menu"));
  const Screen s = session.capture();
  for (const Screen* shown : {&box, &s}) {
    for (int y = 0; y < shown->height(); ++y) {
      for (int x = 0; x < shown->width(); ++x) {
        ASSERT_EQ(shown->at(x, y).fg, kDefaultColour) << x << "," << y << "\n"
                                                      << shown->dump_colours();
        ASSERT_EQ(shown->at(x, y).bg, kDefaultColour) << x << "," << y;
      }
    }
  }
  const Point file = *s.find_in_row("File", 1);
  const Point window = *s.find_in_row("Window", 1);
  EXPECT_TRUE(s.at(window.x, 1).bold && s.at(window.x, 1).reverse) << "W, the access letter";
  EXPECT_TRUE(!s.at(window.x + 1, 1).bold && s.at(window.x + 1, 1).reverse) << "indow";
  EXPECT_TRUE(s.at(file.x, 1).bold && !s.at(file.x, 1).reverse) << "the open title's F";
  EXPECT_TRUE(!s.at(file.x + 1, 1).bold && !s.at(file.x + 1, 1).reverse) << "its ile";
  const Point save = *s.find("Save");
  EXPECT_TRUE(s.at(save.x, save.y).bold && !s.at(save.x, save.y).reverse) << "the chosen item";
  const Point exit = *s.find("Exit");
  EXPECT_TRUE(s.at(exit.x + 1, exit.y).bold && s.at(exit.x + 1, exit.y).reverse) << "its x";
  EXPECT_TRUE(!s.at(exit.x, exit.y).bold && s.at(exit.x, exit.y).reverse) << "its E";
  session.send_keys({"Escape"});
  EXPECT_TRUE(exit_editor(session));
}

}  // namespace
}  // namespace bootduet::e2e
