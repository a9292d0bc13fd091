// The Window menu's three arrangements at several terminal widths, and the focus that never
// goes to a hidden box.
#include <gtest/gtest.h>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

// Short lines, so that the middle of every box row is empty.
constexpr const char* kAutoexec = "@ECHO OFF\r\n";
constexpr const char* kConfig = "FILES=40\r\n";
constexpr int kMiddleRow = 12;

struct Box {
  int left;   // screen column of the left frame
  int right;  // screen column of the right frame
};

// A box's frame at its left and right screen columns; `clipped`: the right frame lies beyond
// the form's inside and is not checked.
::testing::AssertionResult box_at(const Screen& s, Box box, bool clipped = false) {
  std::vector<Point> frame = {{box.left, 2}, {box.left, kMiddleRow}, {box.left, 22}};
  if (!clipped)
    frame.insert(frame.end(), {{box.right, 2}, {box.right, kMiddleRow}, {box.right, 22}});
  for (const Point p : frame) {
    const Cell& cell = s.at(p.x, p.y);
    if (!is_frame_glyph(cell.ch) || cell.fg != 0 || cell.bg != 7) {
      return ::testing::AssertionFailure() << "no box frame at " << p.x << "," << p.y << "\n"
                                           << s.dump() << s.dump_colours();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult blank_at(const Screen& s, int x) {
  if (s.at(x, kMiddleRow).ch == U' ') return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "column " << x << " of row " << kMiddleRow << " is not blank\n"
         << s.dump();
}

struct Arrangement {
  std::vector<Box> boxes;
  std::vector<int> blank_columns;  // on the middle row: no frame there
  int autoexec_label;              // screen column of "AUTOEXEC.BAT" on row 23, -1: hidden
  int config_label;                // screen column of "CONFIG.SYS" on row 23, -1: hidden
  bool right_box_clipped = false;
};

struct WidthCase {
  const char* name;
  int width;
  Arrangement start;
  Arrangement max_autoexec;
  Arrangement max_config;
  Arrangement restored;
};

// Named in test listings by its name alone.
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

bool labels_at(const Screen& s, const Arrangement& a) {
  const auto autoexec = s.find_in_row("AUTOEXEC.BAT", 23);
  const auto config = s.find_in_row("CONFIG.SYS", 23);
  return (a.autoexec_label < 0 ? !autoexec : autoexec && autoexec->x == a.autoexec_label) &&
         (a.config_label < 0 ? !config : config && config->x == a.config_label);
}

void expect_arrangement(const TmuxSession& session, const Arrangement& a, const char* step) {
  SCOPED_TRACE(step);
  ASSERT_TRUE(session.wait_until([&](const Screen& s) { return labels_at(s, a); }, 5s,
                                 std::string("the labels after ") + step));
  const Screen s = session.capture();
  for (size_t i = 0; i < a.boxes.size(); ++i) {
    EXPECT_TRUE(box_at(s, a.boxes[i], a.right_box_clipped && i == 1));
  }
  for (const int x : a.blank_columns) EXPECT_TRUE(blank_at(s, x));
  // Each shown box still holds its text, the hidden one shows none of it.
  EXPECT_EQ(s.find("T@ECHO OFF").has_value(), a.autoexec_label >= 0) << s.dump();
  EXPECT_EQ(s.find("FILES=40").has_value(), a.config_label >= 0) << s.dump();
}

class WindowArrangement : public ::testing::TestWithParam<WidthCase> {};

TEST_P(WindowArrangement, MaximizeEachThenRestoreAll) {
  const auto& c = GetParam();
  ScratchDir tree;
  write_dos_files(tree, kAutoexec, kConfig);
  TmuxSession session(editor_launch(tree, c.width));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("T");
  ASSERT_TRUE(session.wait_for_text("T@ECHO OFF"));
  expect_arrangement(session, c.start, "start");

  ASSERT_TRUE(choose_window(session, 'a'));
  expect_arrangement(session, c.max_autoexec, "Maximize AUTOEXEC.BAT");
  // Choosing it again changes nothing.
  const Screen once = session.capture();
  ASSERT_TRUE(choose_window(session, 'a'));
  ASSERT_TRUE(session.wait_settled());
  EXPECT_TRUE(session.capture().same_cells(once)) << session.capture().dump();

  ASSERT_TRUE(choose_window(session, 'c'));
  expect_arrangement(session, c.max_config, "Maximize CONFIG.SYS");
  ASSERT_TRUE(choose_window(session, 'r'));
  expect_arrangement(session, c.restored, "Restore All");

  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), std::string("T") + kAutoexec + "\r\n");
  EXPECT_EQ(read_config(tree), std::string(kConfig) + "\r\n");
}

// The boxes keep their design places (columns 1-39 and 40-78) until a command moves them. A
// maximized box spans the inside, W - 2 columns from column 1; Restore All splits W - 2 in two
// halves, a half rounded to even. A label's caption starts (width - length) / 2 cells in.
const Arrangement kDesign = {{{1, 39}, {40, 78}}, {}, 14, 54};

INSTANTIATE_TEST_SUITE_P(Widths, WindowArrangement,
                         ::testing::Values(WidthCase{"W80",
                                                     80,
                                                     kDesign,
                                                     {{{1, 78}}, {39, 40}, 34, -1},
                                                     {{{1, 78}}, {39, 40}, -1, 35},
                                                     kDesign},
                                           WidthCase{"W100",
                                                     100,
                                                     {{{1, 39}, {40, 78}}, {90}, 14, 54},
                                                     {{{1, 98}}, {39, 40, 78}, 44, -1},
                                                     {{{1, 98}}, {39, 40, 78}, -1, 45},
                                                     {{{1, 49}, {50, 98}}, {39, 40, 78}, 19, 69}},
                                           // 79 inside columns: halves of 39.5 become 40, the right
                                           // box ends past the inside.
                                           WidthCase{"W81",
                                                     81,
                                                     kDesign,
                                                     {{{1, 79}}, {39, 40}, 34, -1},
                                                     {{{1, 79}}, {39, 40}, -1, 35},
                                                     {{{1, 40}, {41, 80}}, {39}, 15, 56, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The form follows the terminal, the boxes stay until a command computes them from the form's
// width at that moment.
TEST(WindowResize, BoxesKeepTheirPlaceUntilACommandUsesTheNewWidth) {
  ScratchDir tree;
  write_dos_files(tree, kAutoexec, kConfig);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("T");
  ASSERT_TRUE(session.wait_for_text("T@ECHO OFF"));
  session.resize(100, 25);
  ASSERT_TRUE(session.wait_until(
      [](const Screen& s) { return is_frame_glyph(s.at(99, 12).ch) && s.at(99, 12).fg == 4; }, 5s,
      "the form's right frame at column 99"));
  expect_arrangement(session, {{{1, 39}, {40, 78}}, {90}, 14, 54}, "the resize");
  ASSERT_TRUE(choose_window(session, 'r'));
  expect_arrangement(session, {{{1, 49}, {50, 98}}, {39, 40, 78}, 19, 69}, "Restore All at 100");
  EXPECT_TRUE(exit_editor(session));
}

// Restore All hides and shows both boxes; the focus stays in the file the user was editing.
TEST(WindowFocus, RestoreAllKeepsTheFocusInTheBoxThatHadIt) {
  ScratchDir tree;
  write_dos_files(tree, kAutoexec, kConfig);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_keys({"Tab"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.cursor.x >= 41; }, 5s,
                                 "the cursor in the CONFIG.SYS box"));
  ASSERT_TRUE(choose_window(session, 'r'));
  session.send_text("Q");
  ASSERT_TRUE(session.wait_for_text("QFILES=40"));
  session.send_keys({"BTab"});
  ASSERT_TRUE(choose_window(session, 'r'));
  session.send_text("P");
  ASSERT_TRUE(session.wait_for_text("P@ECHO OFF"));

  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), std::string("P") + kAutoexec + "\r\n");
  EXPECT_EQ(read_config(tree), std::string("Q") + kConfig + "\r\n");
}

TEST(WindowFocus, TabNeverPutsTheCursorInAHiddenBox) {
  ScratchDir tree;
  write_dos_files(tree, kAutoexec, kConfig);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));

  ASSERT_TRUE(choose_window(session, 'a'));
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return !s.find("FILES=40"); }, 5s,
                                 "CONFIG.SYS hidden"));
  session.send_text("1");
  session.send_keys({"Tab"});
  session.send_text("2");
  session.send_keys({"BTab"});
  session.send_text("3");
  ASSERT_TRUE(session.wait_for_text("123@ECHO OFF"));

  ASSERT_TRUE(choose_window(session, 'r'));
  ASSERT_TRUE(session.wait_for_text("FILES=40"));
  // Restore All left the focus in AUTOEXEC.BAT, where it was; Tab takes it to CONFIG.SYS.
  session.send_keys({"Tab"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.cursor.x >= 41; }, 5s,
                                 "the cursor in the CONFIG.SYS box"));
  session.send_text("4");
  ASSERT_TRUE(session.wait_for_text("4FILES=40"));
  // The focus was in CONFIG.SYS: maximizing AUTOEXEC.BAT hides it and the focus moves over.
  ASSERT_TRUE(choose_window(session, 'a'));
  session.send_text("5");
  ASSERT_TRUE(session.wait_for_text("1235@ECHO OFF"));
  ASSERT_TRUE(choose_window(session, 'c'));
  session.send_text("6");
  session.send_keys({"Tab"});
  session.send_text("7");
  ASSERT_TRUE(session.wait_for_text("467FILES=40"));
  const Cursor cursor = session.cursor();
  EXPECT_TRUE(cursor.visible && cursor.x == 5 && cursor.y == 3)
      << "the cursor after \"467\" in the maximized CONFIG.SYS box\n"
      << session.capture().dump();

  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), std::string("1235") + kAutoexec + "\r\n");
  EXPECT_EQ(read_config(tree), std::string("467") + kConfig + "\r\n");
}

}  // namespace
}  // namespace bootduet::e2e
