// Input beyond access keys: the menu bar by F10, arrows and Esc, the mouse, and a paste from
// the terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

constexpr const char* kAutoexec = "@ECHO OFF\r\n";
constexpr const char* kConfig = "FILES=40\r\n";

// SGR mouse reports, with 1-based coordinates: the left button, and the left button moved while
// held.
constexpr int kLeft = 0;
constexpr int kLeftMoved = 32;
void mouse(const TmuxSession& session, int button, Point at, bool press) {
  session.send_bytes("\x1b[<" + std::to_string(button) + ";" + std::to_string(at.x + 1) + ";" +
                     std::to_string(at.y + 1) + (press ? "M" : "m"));
}
void click(const TmuxSession& session, Point at) {
  mouse(session, kLeft, at, true);
  mouse(session, kLeft, at, false);
}

class Input : public EditorTest {
 protected:
  void SetUp() override {
    write_dos_files(tree_, kAutoexec, kConfig);
    start_editor();
  }

  ::testing::AssertionResult gone(const std::string& text) const {
    return session_->wait_until([&](const Screen& s) { return !s.find(text); }, 5s,
                                "\"" + text + "\" to go");
  }
};

TEST_F(Input, F10ArrowsEnterAndEscWorkTheMenuBar) {
  session_->send_keys({"F10", "Enter"});
  ASSERT_TRUE(session_->wait_for_text("Save"));
  session_->send_keys({"Escape"});
  ASSERT_TRUE(gone("Save"));
  // Whether Esc leaves the bar selected is the menu's matter; a second Esc surely leaves it.
  ASSERT_TRUE(session_->wait_settled());
  session_->send_keys({"Escape"});
  ASSERT_TRUE(session_->wait_settled());
  session_->send_text("k");
  ASSERT_TRUE(session_->wait_for_text("k@ECHO OFF"));

  session_->send_keys({"F10", "Right", "Enter"});
  ASSERT_TRUE(session_->wait_for_text("Restore All"));
  session_->send_keys({"Down", "Enter"});  // the second item: Maximize CONFIG.SYS
  ASSERT_TRUE(gone("Restore All"));
  ASSERT_TRUE(session_->wait_until(
      [](const Screen& s) {
        return s.find_in_row("CONFIG.SYS", 23) == Point{35, 23};
      },
      5s, "CONFIG.SYS maximized"));
  EXPECT_TRUE(save_and_exit(*session_));
  EXPECT_EQ(read_autoexec(tree_), std::string("k") + kAutoexec + "\r\n");
}

TEST_F(Input, MouseClicksPlaceTheCursorAndChooseMenusAndButtons) {
  click(*session_, {7, 3});
  ASSERT_TRUE(
      session_->wait_until([](const Screen& s) { return s.cursor.x == 7 && s.cursor.y == 3; }, 5s,
                           "the cursor where the click was"));
  session_->send_text("|");
  ASSERT_TRUE(session_->wait_for_text("@ECHO| OFF"));

  const auto file = session_->capture().find_in_row("File", 1);
  ASSERT_TRUE(file);
  click(*session_, *file);
  ASSERT_TRUE(session_->wait_for_text("About BOOTDUET 1.02"));
  click(*session_, *session_->capture().find("About BOOTDUET 1.02"));
  ASSERT_TRUE(session_->wait_until(shows_about_box, 5s, "the About box"));
  const auto ok = session_->capture().find("OK");
  ASSERT_TRUE(ok);
  click(*session_, *ok);
  ASSERT_TRUE(gone(kAboutCaption));

  click(*session_, *file);
  ASSERT_TRUE(session_->wait_for_text("Exit"));
  click(*session_, *session_->capture().find("Exit"));
  EXPECT_EQ(session_->wait_exit(), 0) << session_->capture().dump();
  EXPECT_EQ(read_autoexec(tree_), kAutoexec) << "Exit does not save";
}

TEST_F(Input, APasteIsTypedWithItsLineBreaksAsCrLf) {
  // Terminals paste a line break as CR, LF or CR LF; each is one line break.
  session_->send_bytes("\x1b[200~ONE\r\nTWO\rTHREE\nFOUR\x1b[201~");
  ASSERT_TRUE(session_->wait_for_text("FOUR@ECHO OFF"));
  EXPECT_TRUE(save_and_exit(*session_));
  EXPECT_EQ(escape_bytes(read_autoexec(tree_)),
            escape_bytes(std::string("ONE\r\nTWO\r\nTHREE\r\nFOUR") + kAutoexec + "\r\n"));
}

// File at columns 2-7 of the bar; its menu's items from row 3: Save, About (5), Exit (7).
TEST_F(Input, PressOnATitleDragToAnItemAndReleaseChoosesIt) {
  mouse(*session_, kLeft, {3, 1}, true);  // press on File, held
  ASSERT_TRUE(session_->wait_for_text("About BOOTDUET"));
  mouse(*session_, kLeftMoved, {5, 3}, true);
  mouse(*session_, kLeftMoved, {5, 7}, true);
  ASSERT_TRUE(session_->wait_until(
      [](const Screen& s) { return s.find_in_row("Exit", 7) && s.at(5, 7).bg == 0; }, 5s,
      "Exit highlighted under the pointer"));
  mouse(*session_, kLeft, {5, 7}, false);
  EXPECT_EQ(session_->wait_exit(), 0) << session_->capture().dump();
}

// The choice is made on the release: over the item under the pointer then, or nowhere.
TEST_F(Input, InAnOpenMenuTheReleaseChoosesWhatIsUnderThePointer) {
  click(*session_, {3, 1});
  ASSERT_TRUE(session_->wait_for_text("About BOOTDUET"));
  // Pressed on Exit, dragged out of the menu and released: nothing, the menu stays open.
  mouse(*session_, kLeft, {5, 7}, true);
  mouse(*session_, kLeftMoved, {5, 6}, true);
  mouse(*session_, kLeftMoved, {40, 15}, true);
  mouse(*session_, kLeft, {40, 15}, false);
  ASSERT_TRUE(session_->wait_settled());
  EXPECT_TRUE(session_->running());
  EXPECT_TRUE(session_->capture().find_in_row("Exit", 7)) << session_->capture().dump();
  // Pressed on Save, dragged to About and released there: About, and nothing saved.
  mouse(*session_, kLeft, {5, 3}, true);
  ASSERT_TRUE(session_->wait_until([](const Screen& s) { return s.at(5, 3).bg == 0; }, 5s,
                                   "Save highlighted under the press"));
  mouse(*session_, kLeftMoved, {5, 5}, true);
  mouse(*session_, kLeft, {5, 5}, false);
  ASSERT_TRUE(session_->wait_until(shows_about_box, 5s, "the About box"));
  EXPECT_EQ(read_autoexec(tree_), kAutoexec);
}

TEST_F(Input, TheOkButtonPressesOnlyOnAReleaseOverIt) {
  ASSERT_TRUE(choose_file(*session_, 'b'));
  ASSERT_TRUE(session_->wait_until(shows_about_box, 5s, "the About box"));
  const Point ok = *session_->capture().find("OK");
  const int up_bg = session_->capture().at(ok.x, ok.y).bg;
  // Pressed, it shows pushed; dragged off it shows up again, and the release there does nothing.
  mouse(*session_, kLeft, ok, true);
  ASSERT_TRUE(session_->wait_until([&](const Screen& s) { return s.at(ok.x, ok.y).bg != up_bg; },
                                   5s, "OK pushed"));
  mouse(*session_, kLeftMoved, {ok.x, ok.y - 4}, true);
  ASSERT_TRUE(session_->wait_until([&](const Screen& s) { return s.at(ok.x, ok.y).bg == up_bg; },
                                   5s, "OK up again"));
  mouse(*session_, kLeft, {ok.x, ok.y - 4}, false);
  ASSERT_TRUE(session_->wait_settled());
  EXPECT_TRUE(shows_about_box(session_->capture())) << session_->capture().dump();
  // Pressed, dragged off and back, released over it: the dialog closes.
  mouse(*session_, kLeft, ok, true);
  mouse(*session_, kLeftMoved, {ok.x, ok.y - 4}, true);
  mouse(*session_, kLeftMoved, {ok.x + 1, ok.y}, true);
  mouse(*session_, kLeft, {ok.x + 1, ok.y}, false);
  ASSERT_TRUE(gone(kAboutCaption));
}

// After End on a line longer than the box, the view stands past the horizontal range's end,
// nine A's before "@ECHO OFF" at the text's left edge. The right arrow then keeps it there and
// the left one takes it one column back.
TEST_F(Input, HorizontalBarArrowsAfterEndMoveTheViewOnlyTheirOwnWay) {
  const auto line_at_left_edge = [](int as) { return std::string(as, 'A') + "@ECHO OFF "; };
  session_->send_text(std::string(60, 'A'));
  ASSERT_TRUE(session_->wait_for_text("AAAAA@ECHO OFF"));
  session_->send_keys({"Home", "End"});
  ASSERT_TRUE(session_->wait_until(
      [&](const Screen& s) { return s.text(2, 3, 19) == line_at_left_edge(9); }, 5s,
      "the line's end in view"));
  const Screen screen = session_->capture();
  const auto right = screen.find("\u2192");
  const auto left = screen.find("\u2190");
  ASSERT_TRUE(right && left && right->y == left->y) << screen.dump();
  click(*session_, *right);
  click(*session_, *left);
  ASSERT_TRUE(session_->wait_until(
      [&](const Screen& s) { return s.text(2, 3, 20) == line_at_left_edge(10); }, 5s,
      "the view one column back from where End left it"));
  ASSERT_TRUE(session_->wait_settled());
  EXPECT_EQ(session_->capture().text(2, 3, 20), line_at_left_edge(10));
}

}  // namespace
}  // namespace bootduet::e2e
