#include <gtest/gtest.h>

#include <string>

#include "forms/textbox/test_keys.h"
#include "forms/textbox/text_area.h"

namespace bootduet::forms {
namespace {

using testing::kShift;

// A 14 x 12 box at (1, 1): text cells (2..13, 2..11), the vertical bar in column 14 (arrows on
// rows 2 and 11, track rows 3..10) and the horizontal bar in row 12 (arrows at columns 2, 13).
constexpr Rect kOuter{1, 1, 14, 12};
constexpr int kTextX = 2;
constexpr int kTextY = 2;
constexpr int kBarX = 14;
constexpr int kBarY = 12;

TextArea box_with(const std::string& text) {
  TextArea box;
  box.place(kOuter);
  box.set_text(text);
  return box;
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += (i ? "\r\n" : "") + std::to_string(i);
  }
  return text;
}

MouseEvent press(int x, int y, MouseButton button = MouseButton::Left, Modifiers mods = {}) {
  return MouseEvent{MouseAction::Press, button, x, y, mods};
}
MouseEvent drag(int x, int y) {
  return MouseEvent{MouseAction::Drag, MouseButton::Left, x, y};
}
MouseEvent release(int x, int y) {
  return MouseEvent{MouseAction::Release, MouseButton::Left, x, y};
}

TEST(TextAreaMouse, ClickPlacesTheCursorWithinTheText) {
  struct Case {
    int column, row;
    std::size_t offset;
  };
  const Case cases[] = {
      {3, 0, 3},   // inside a line
      {10, 1, 9},  // past the end of "ab": its end
      {0, 5, 11},  // below the last line: the last line
      {2, 3, 13},
  };
  for (const Case& c : cases) {
    TextArea box = box_with("hello\r\nab\r\nxyz");
    EXPECT_EQ(box.handle_mouse(press(kTextX + c.column, kTextY + c.row)), InputResult::Handled);
    EXPECT_EQ(box.cursor_offset(), c.offset) << c.column << "," << c.row;
    EXPECT_EQ(box.selection_begin(), box.selection_end());
  }
}

TEST(TextAreaMouse, ClickOnATabOrInAScrolledViewCountsDisplayColumns) {
  TextArea box = box_with("\tx" + std::string(30, 'y'));
  box.handle_mouse(press(kTextX + 8, kTextY));
  EXPECT_EQ(box.cursor_offset(), 1u);
  box.handle_mouse(press(kTextX + 5, kTextY));
  EXPECT_EQ(box.cursor_offset(), 0u);
  box.handle_mouse(press(kBarX - 1, kBarY));  // right arrow, twice
  box.handle_mouse(press(kBarX - 1, kBarY));
  box.handle_mouse(press(kTextX + 6, kTextY));
  EXPECT_EQ(box.cursor_offset(), 1u);
  EXPECT_EQ(box.first_column(), 2);
  // A click in the tab's hidden part places the cursor on the tab, which scrolls back to it.
  box.handle_mouse(press(kTextX, kTextY));
  EXPECT_EQ(box.cursor_offset(), 0u);
  EXPECT_EQ(box.first_column(), 0);
}

TEST(TextAreaMouse, DragSelectsAndShiftClickExtends) {
  TextArea box = box_with("hello\r\nab\r\nxyz");
  box.handle_mouse(press(kTextX + 1, kTextY));
  EXPECT_EQ(box.handle_mouse(drag(kTextX + 2, kTextY + 1)), InputResult::Handled);
  EXPECT_EQ(box.selection_begin(), 1u);
  EXPECT_EQ(box.selection_end(), 9u);
  EXPECT_EQ(box.cursor_offset(), 9u);
  EXPECT_EQ(box.handle_mouse(release(kTextX + 2, kTextY + 1)), InputResult::Handled);
  EXPECT_EQ(box.handle_mouse(drag(kTextX, kTextY)), InputResult::Ignored);
  EXPECT_EQ(box.selection_end(), 9u);

  box.handle_mouse(press(kTextX + 3, kTextY));
  box.handle_mouse(press(kTextX + 1, kTextY + 2, MouseButton::Left, kShift));
  EXPECT_EQ(box.selection_begin(), 3u);
  EXPECT_EQ(box.selection_end(), 12u);
}

TEST(TextAreaMouse, DraggingBelowTheBoxScrollsAndKeepsSelecting) {
  TextArea box = box_with(numbered_lines(30));
  box.handle_mouse(press(kTextX, kTextY));
  box.handle_mouse(drag(kTextX, kTextY + 11));  // one row below the text
  EXPECT_EQ(box.first_line(), 2u);
  box.handle_mouse(drag(kTextX, kTextY + 11));
  EXPECT_EQ(box.first_line(), 4u);
  EXPECT_EQ(box.selection_begin(), 0u);
  EXPECT_EQ(box.model().cursor_line(), 13u);
  box.handle_mouse(drag(kTextX, 0));  // above it again
  EXPECT_EQ(box.first_line(), 2u);
  EXPECT_EQ(box.model().cursor_line(), 2u);
}

TEST(TextAreaMouse, WheelScrollsThreeLinesWithoutMovingTheCursor) {
  TextArea box = box_with(numbered_lines(30));
  EXPECT_EQ(box.handle_mouse(press(kTextX, kTextY, MouseButton::WheelDown)), InputResult::Handled);
  EXPECT_EQ(box.first_line(), 3u);
  EXPECT_EQ(box.cursor_offset(), 0u);
  EXPECT_FALSE(box.cursor().visible);
  for (int i = 0; i < 10; ++i) {
    box.handle_mouse(press(kTextX, kTextY, MouseButton::WheelDown));
  }
  EXPECT_EQ(box.first_line(), 20u);  // 30 lines, 10 rows: the last page
  box.handle_mouse(press(kTextX, kTextY, MouseButton::WheelUp));
  EXPECT_EQ(box.first_line(), 17u);
  // The next key brings the cursor back into view.
  std::string clipboard;
  box.handle_key(KeyEvent{Key::Right, 0, {}}, clipboard);
  EXPECT_EQ(box.first_line(), 0u);
  EXPECT_TRUE(box.cursor().visible);
}

TEST(TextAreaMouse, VerticalBarArrowsTrackAndThumb) {
  TextArea box = box_with(numbered_lines(30));  // scroll range 0..20, track of 8 cells
  box.handle_mouse(press(kBarX, kTextY + 9));   // down arrow
  EXPECT_EQ(box.first_line(), 1u);
  box.handle_mouse(press(kBarX, kTextY));  // up arrow
  EXPECT_EQ(box.first_line(), 0u);
  box.handle_mouse(press(kBarX, kTextY));  // up arrow at the top: stays
  EXPECT_EQ(box.first_line(), 0u);
  box.handle_mouse(press(kBarX, kTextY + 6));  // track below the thumb: a page down
  EXPECT_EQ(box.first_line(), 10u);
  box.handle_mouse(press(kBarX, kTextY + 1));  // track above the thumb: a page up
  EXPECT_EQ(box.first_line(), 0u);
  // Dragging the thumb (on track cell 0) to track cell 3 scrolls proportionally.
  box.handle_mouse(press(kBarX, kTextY + 1));
  box.handle_mouse(drag(kBarX, kTextY + 4));
  EXPECT_EQ(box.first_line(), 9u);
  box.handle_mouse(drag(kBarX, 40));
  EXPECT_EQ(box.first_line(), 20u);
  box.handle_mouse(release(kBarX, 40));
  EXPECT_EQ(box.cursor_offset(), 0u);
}

TEST(TextAreaMouse, HorizontalBarScrollsSideways) {
  TextArea box = box_with(std::string(40, 'x'));  // scroll range 0..29
  box.handle_mouse(press(kBarX - 1, kBarY));      // right arrow
  EXPECT_EQ(box.first_column(), 1);
  box.handle_mouse(press(kTextX, kBarY));  // left arrow
  EXPECT_EQ(box.first_column(), 0);
  box.handle_mouse(press(kTextX + 8, kBarY));  // track: a page of 12 columns
  EXPECT_EQ(box.first_column(), 12);
  box.handle_mouse(press(kTextX + 1 + 4, kBarY));  // the thumb: 12 of 29 on 10 cells is cell 4
  box.handle_mouse(drag(kBarX - 2, kBarY));
  EXPECT_EQ(box.first_column(), 29);
}

// After End the view stands past the range's end (34 of 29), the horizontal thumb on its last
// cell. Dragging that thumb on past the bar's end must not take the view back, nor may
// dragging the vertical thumb shift it sideways.
TEST(TextAreaMouse, ThumbDragsFromPastTheRangeEndMoveTheViewOnlyTheMouseWay) {
  TextArea box = box_with(std::string(40, 'x') + "\r\n" + numbered_lines(30));
  std::string clipboard;
  box.handle_key(KeyEvent{Key::End, 0, {}}, clipboard);
  ASSERT_EQ(box.first_column(), 34);
  box.handle_mouse(press(kBarX - 2, kBarY));  // the thumb, on the track's last cell
  box.handle_mouse(drag(kBarX - 1, kBarY));
  box.handle_mouse(drag(kBarX + 5, kBarY));
  EXPECT_EQ(box.first_column(), 34);
  box.handle_mouse(drag(kBarX - 3, kBarY));  // one cell back: 8 of 9 cells of 0..29
  EXPECT_EQ(box.first_column(), 26);
  box.handle_mouse(release(kBarX - 3, kBarY));

  box.handle_key(KeyEvent{Key::End, 0, {}}, clipboard);
  ASSERT_EQ(box.first_column(), 34);
  box.handle_mouse(press(kBarX, kTextY + 1));  // the vertical thumb, at the top
  box.handle_mouse(drag(kBarX, kTextY + 4));
  EXPECT_EQ(box.first_line(), 9u);
  EXPECT_EQ(box.first_column(), 34);
}

TEST(TextAreaMouse, OtherButtonsAreNotOurs) {
  TextArea box = box_with("hello");
  EXPECT_EQ(box.handle_mouse(press(kTextX + 2, kTextY, MouseButton::Right)), InputResult::Ignored);
  EXPECT_EQ(box.handle_mouse(MouseEvent{MouseAction::Move, MouseButton::None, 3, 3}),
            InputResult::Ignored);
  EXPECT_EQ(box.cursor_offset(), 0u);
  EXPECT_EQ(box.handle_mouse(press(1, 5)), InputResult::Handled);  // the frame
  EXPECT_EQ(box.cursor_offset(), 0u);
}

}  // namespace
}  // namespace bootduet::forms
