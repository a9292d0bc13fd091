// The About box: its picture over the editor, its modality, and the editor as before after OK.
#include <gtest/gtest.h>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

class About : public EditorTest {
 protected:
  ::testing::AssertionResult open_about() const {
    if (auto chosen = choose_file(*session_, 'b'); !chosen) return chosen;
    return session_->wait_until(shows_about_box, 5s, "the About box");
  }

  ::testing::AssertionResult close_about_gives_editor_back() const {
    session_->send_keys({"Enter"});
    auto closed = session_->wait_until([](const Screen& s) { return !shows_about_box(s); }, 5s,
                                       "the About box to close");
    if (!closed) return closed;
    if (!session_->wait_settled()) return session_->wait_settled();
    const Screen now = session_->capture();
    if (now.same_cells(*screen_) && now.cursor == screen_->cursor) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the editor is not as before; before:\n"
                                         << screen_->dump() << "after:\n"
                                         << now.dump();
  }
};

// The open File menu shows the About item where the box's caption goes: waiting for that text
// alone returned before the box was drawn, and a test then found no OK button to click.
TEST_F(About, TheFileMenusAboutItemIsNotTakenForTheBox) {
  session_->send_keys({"M-f"});
  ASSERT_TRUE(session_->wait_for_text("Save"));
  const Screen menu = session_->capture();
  EXPECT_TRUE(menu.find_in_row(kAboutCaption, 5)) << menu.dump();
  EXPECT_FALSE(shows_about_box(menu)) << menu.dump();
}

TEST_F(About, ShowsNameVersionAndOkOnLightBlueOverTheEditor) {
  ASSERT_TRUE(open_about());
  const Screen s = session_->capture();
  // Caption in the top line of the box (columns 8-68, rows 5-20).
  const auto caption = s.find_in_row(kAboutCaption, 5);
  // The caption is 19 cells long, so starting at x it ends at x + 18, which may be at most 68.
  EXPECT_TRUE(caption->x >= 8 && caption->x + 19 <= 69) << s.dump();
  // lblProgram: inside row 1 = screen row 7, columns 13-64, caption 14 cells in.
  EXPECT_EQ(s.find_in_row("BOOTDUET 1.02 for MS-DOS", 7), (Point{27, 7})) << s.dump();
  // Column 27 centres the 24 characters in the label's 52 cells: 13 + (52 - 24) / 2.
  EXPECT_EQ(s.at(27, 7).fg, 0) << s.dump_colours();
  EXPECT_EQ(s.at(27, 7).bg, 9) << s.dump_colours();
  // cmdOk: inside rows 10-12 and columns 23-34 = screen rows 16-18, columns 32-43; grey.
  bool ok_found = false;
  for (int y = 16; y <= 18; ++y) {
    const auto ok = s.find_in_row("OK", y);
    // OK takes two cells, so it must start by column 42 to end by column 43.
    if (ok && ok->x >= 32 && ok->x <= 42) {
      ok_found = true;
      EXPECT_EQ(s.at(ok->x, y).bg, 7) << s.dump_colours();
    }
  }
  EXPECT_TRUE(ok_found) << s.dump();
  // Light blue from edge to edge of the box, the editor around it.
  for (const Point p : {Point{8, 10}, Point{68, 10}, Point{30, 20}, Point{10, 9}, Point{60, 14}}) {
    EXPECT_EQ(s.at(p.x, p.y).bg, 9) << p.x << "," << p.y << "\n" << s.dump_colours();
  }
  // One column left of the box and one row above it, so a box painted a cell too large fails here.
  for (const Point p : {Point{7, 10}, Point{30, 4}}) {
    EXPECT_NE(s.at(p.x, p.y).bg, 9) << p.x << "," << p.y << "\n" << s.dump_colours();
  }
  EXPECT_TRUE(close_about_gives_editor_back());
  EXPECT_TRUE(exit_editor(*session_));
}

TEST_F(About, EscMenusAndTypingDoNotGetPastIt) {
  ASSERT_TRUE(open_about());
  const Screen about = session_->capture();
  // A terminal sends Alt+F as Escape followed by f, so the lone Escape has to be dealt with before
  // M-f goes out; otherwise the two could be read together.
  session_->send_keys({"Escape"});
  ASSERT_TRUE(session_->wait_settled());
  session_->send_keys({"M-f"});
  ASSERT_TRUE(session_->wait_settled());
  session_->send_keys({"M-w"});
  session_->send_text("q");
  ASSERT_TRUE(session_->wait_settled());
  const Screen still = session_->capture();
  EXPECT_TRUE(still.same_cells(about)) << "Esc, Alt+F, Alt+W and typing changed the box:\n"
                                       << still.dump();
  EXPECT_FALSE(still.find("Save")) << "the editor's File menu opened under the box\n"
                                   << still.dump();

  EXPECT_TRUE(close_about_gives_editor_back());
  ASSERT_TRUE(save_and_exit(*session_));
  // The save adds one CR LF to each file; nothing else differs, so neither the q nor a menu letter
  // reached the text behind the box.
  EXPECT_EQ(read_autoexec(tree_), sample_file("AUTOEXEC.BAT") + "\r\n");
  EXPECT_EQ(read_config(tree_), sample_file("CONFIG.SYS") + "\r\n");
}

TEST_F(About, ASecondOpeningLooksTheSame) {
  ASSERT_TRUE(open_about());
  // open_about returns as soon as the caption shows; settling lets the rest of the box be drawn
  // before the picture is kept.
  ASSERT_TRUE(session_->wait_settled());
  const Screen first = session_->capture();
  ASSERT_TRUE(close_about_gives_editor_back());
  ASSERT_TRUE(open_about());
  ASSERT_TRUE(session_->wait_settled());
  const Screen second = session_->capture();
  EXPECT_TRUE(second.same_cells(first)) << "first:\n"
                                        << first.dump() << "second:\n"
                                        << second.dump();
  EXPECT_EQ(second.cursor, first.cursor);
  EXPECT_TRUE(close_about_gives_editor_back());
  EXPECT_TRUE(exit_editor(*session_));
}

}  // namespace
}  // namespace bootduet::e2e
