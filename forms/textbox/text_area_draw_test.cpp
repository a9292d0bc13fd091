#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/textbox/scroll_bar.h"
#include "forms/textbox/test_keys.h"
#include "forms/textbox/text_area.h"

namespace bootduet::forms {
namespace {

using namespace std::string_literals;
using testing::kCtrl;
using testing::Keys;
using testing::kShift;
using testing::run;

// A 14 x 6 box at (1, 1) in a 16 x 7 grid: text cells (2..13, 2..5), the vertical bar in
// column 14 (rows 2..5) and the horizontal bar in row 6 (columns 2..13).
struct Fixture {
  TextArea box;
  CellGrid grid{16, 7};

  explicit Fixture(const std::string& text, TextAreaStyle style = {}) : box(style) {
    box.place(Rect{1, 1, 14, 6});
    box.set_text(text);
  }
  const CellGrid& drawn(bool focused = true) {
    box.draw(grid, focused);
    return grid;
  }
};

// One mark per cell of row y, columns x0..x1-1: 'S' for the selection colours, '.' otherwise.
std::string selection_marks(const CellGrid& grid, int y, int x0, int x1) {
  std::string marks;
  for (int x = x0; x < x1; ++x) {
    marks.push_back(grid.at(x, y).attr == Attr{7, 0} ? 'S' : '.');
  }
  return marks;
}

TEST(TextAreaDraw, FrameAndScrollBarsOfAnEmptyBox) {
  Fixture f("");
  const CellGrid& g = f.drawn();
  EXPECT_EQ(g.row_text(0), std::string(16, ' '));
  EXPECT_EQ(g.row_text(1), " \xDA" + std::string(12, '\xC4') + "\xBF ");
  EXPECT_EQ(g.row_text(2), " \xB3" + std::string(12, ' ') + "\x18 ");
  EXPECT_EQ(g.row_text(3), " \xB3" + std::string(12, ' ') + "\xDB ");
  EXPECT_EQ(g.row_text(4), " \xB3" + std::string(12, ' ') + "\xB0 ");
  EXPECT_EQ(g.row_text(5), " \xB3" + std::string(12, ' ') + "\x19 ");
  EXPECT_EQ(g.row_text(6), " \xC0\x1B\xDB" + std::string(9, '\xB0') + "\x1A\xD9 ");
  EXPECT_EQ(g.at(1, 1).attr, (Attr{0, 7}));
  EXPECT_EQ(g.at(14, 6).attr, (Attr{0, 7}));
  EXPECT_EQ(f.box.cursor(), (Cursor{2, 2, true, CursorShape::Underline}));
}

TEST(TextAreaDraw, WithoutBarsTheFrameIsWhole) {
  Fixture f("", TextAreaStyle{{0, 7}, true, false});
  const CellGrid& g = f.drawn();
  EXPECT_EQ(g.row_text(2), " \xB3" + std::string(12, ' ') + "\xB3 ");
  EXPECT_EQ(g.row_text(6), " \xC0" + std::string(12, '\xC4') + "\xD9 ");
}

TEST(TextAreaDraw, BytesShowAsTheirGlyphsAndTabsAsBlanks) {
  Fixture f("a\tb\n\x1a\x00\r\n\r\x01\t|"s);
  const CellGrid& g = f.drawn();
  EXPECT_EQ(g.row_text(2).substr(2, 12), "a       b\n\x1a\x00"s);
  EXPECT_EQ(g.row_text(3).substr(2, 12), "\r\x01      |   "s);
}

TEST(TextAreaDraw, HorizontalScrollShowsTheEndOfALongLine) {
  Fixture f("0123456789abcdefghij\r\nshort");
  run(f.box, Keys().press(Key::End));
  const CellGrid& g = f.drawn();
  // Half a box to the right, the cursor in the middle and blanks past the line's end.
  EXPECT_EQ(f.box.first_column(), 14);
  EXPECT_EQ(g.row_text(2).substr(2, 12), "efghij      ");
  EXPECT_EQ(g.row_text(3).substr(2, 12), std::string(12, ' '));
  EXPECT_EQ(f.box.cursor(), (Cursor{8, 2, true, CursorShape::Underline}));
  // The thumb stands at the far end of the track.
  EXPECT_EQ(g.row_text(6), " \xC0\x1B" + std::string(9, '\xB0') + "\xDB\x1A\xD9 ");
  // Back to the start of the short line scrolls back.
  run(f.box, Keys().press(Key::Down).press(Key::Home));
  EXPECT_EQ(f.box.first_column(), 0);
}

TEST(TextAreaDraw, HorizontalScrollCountsTabColumns) {
  Fixture f("\t\tabcdef");  // 22 columns wide
  run(f.box, Keys().press(Key::End));
  const CellGrid& g = f.drawn();
  EXPECT_EQ(f.box.first_column(), 16);
  EXPECT_EQ(g.row_text(2).substr(2, 12), "abcdef      ");
}

TEST(TextAreaDraw, TypingAtTheEndOfTheLongestLineKeepsTheViewWhereItJumped) {
  Fixture f("0123456789abcdefghij\r\nshort");
  run(f.box, Keys().press(Key::End).type("xyz"));
  const CellGrid& g = f.drawn();
  EXPECT_EQ(f.box.first_column(), 14);
  EXPECT_EQ(g.row_text(2).substr(2, 12), "efghijxyz   ");
  EXPECT_EQ(g.row_text(3).substr(2, 12), std::string(12, ' '));
  EXPECT_EQ(g.at(11, 2), (Cell{' ', Attr{0, 7}}));  // the blanks past the end, drawn
  // The caret stands after what was typed, where it was typed.
  EXPECT_EQ(f.box.cursor(), (Cursor{11, 2, true, CursorShape::Underline}));
  // The scroll bar keeps its range: the thumb at the far end.
  EXPECT_EQ(g.row_text(6), " \xC0\x1B" + std::string(9, '\xB0') + "\xDB\x1A\xD9 ");
  // Erasing back keeps it while blanks fill at most half the box, then follows the end.
  run(f.box, Keys().press(Key::Backspace, {}, 2));
  EXPECT_EQ(f.box.first_column(), 14);
  run(f.box, Keys().press(Key::Backspace, {}, 3));
  EXPECT_EQ(f.box.first_column(), 12);
  // Past the right edge it jumps by half a box again, and Home all the way back.
  run(f.box, Keys().type("123456789"));
  EXPECT_EQ(f.box.first_column(), 18);
  run(f.box, Keys().press(Key::Home));
  EXPECT_EQ(f.box.first_column(), 0);
}

TEST(TextAreaDraw, SidewaysScrollJumpsByHalfTheBox) {
  Fixture f(std::string(40, 'a') + "\r\n\tb");
  run(f.box, Keys().press(Key::Right, {}, 11));
  EXPECT_EQ(f.box.first_column(), 0);
  run(f.box, Keys().press(Key::Right));  // column 12, just past the right edge
  EXPECT_EQ(f.box.first_column(), 6);
  run(f.box, Keys().press(Key::Right, {}, 5));
  EXPECT_EQ(f.box.first_column(), 6);
  run(f.box, Keys().press(Key::Right));
  EXPECT_EQ(f.box.first_column(), 12);
  run(f.box, Keys().press(Key::Left, {}, 7));  // column 11, just past the left edge
  EXPECT_EQ(f.box.first_column(), 5);
  EXPECT_EQ(f.drawn().row_text(2).substr(2, 12), std::string(12, 'a'));
  // Onto the line with a tab: column 8 is in view again.
  run(f.box, Keys().press(Key::Down).press(Key::End));
  EXPECT_EQ(f.box.first_column(), 5);
  EXPECT_EQ(f.drawn().row_text(3).substr(2, 12), "   b        ");
}

TEST(TextAreaDraw, ABoxPartlyOutsideTheGridOrItsClipIsClipped) {
  // The same box drawn wholly inside a large grid is the reference for every cell.
  const std::string text = "0123456789abcdefghij\r\n\tTAB\tx\r\nshort\r\n" + std::string(30, 'z');
  TextArea reference;
  reference.place(Rect{20, 10, 14, 6});
  reference.set_text(text);
  run(reference, Keys().press(Key::Down).press(Key::End).press(Key::Left, kShift));
  CellGrid big(60, 30);
  reference.draw(big, true);
  const Rect places[] = {{-3, -2, 14, 6}, {8, 4, 14, 6}, {-20, 2, 14, 6}, {2, -5, 14, 6}};
  // A form clips its controls to its inside: the grid's clip rectangle.
  const Rect clips[] = {{0, 0, 16, 7}, {2, 1, 11, 5}};
  for (const Rect& clip : clips) {
    for (const Rect& place : places) {
      TextArea box;
      box.place(place);
      box.set_text(text);
      run(box, Keys().press(Key::Down).press(Key::End).press(Key::Left, kShift));
      CellGrid small(16, 7, Cell{'.', {}});
      small.set_clip(clip);
      box.draw(small, true);
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 16; ++x) {
          const bool inside = place.contains(x, y) && clip.contains(x, y);
          const Cell want = inside ? big.at(x - place.x + 20, y - place.y + 10) : Cell{'.', {}};
          EXPECT_EQ(small.at(x, y), want) << "box at " << place.x << "," << place.y << ", clip "
                                          << clip.x << "," << clip.y << ", cell " << x << "," << y;
        }
      }
    }
  }
}

TEST(TextAreaDraw, VerticalScrollFollowsTheCursor) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += (i ? "\r\nL" : "L") + std::to_string(i);
  }
  Fixture f(text);
  run(f.box, Keys().press(Key::End, kCtrl));
  const CellGrid& g = f.drawn();
  EXPECT_EQ(f.box.first_line(), 6u);
  EXPECT_EQ(g.row_text(2).substr(2, 3), "L6 ");
  EXPECT_EQ(g.row_text(5).substr(2, 3), "L9 ");
  EXPECT_EQ(f.box.cursor(), (Cursor{4, 5, true, CursorShape::Underline}));
  EXPECT_EQ(g.at(14, 3).ch, 0xB0);  // the thumb has gone to the bottom of the track
  EXPECT_EQ(g.at(14, 4).ch, 0xDB);
  run(f.box, Keys().press(Key::Up, {}, 4));
  EXPECT_EQ(f.box.first_line(), 5u);
}

TEST(TextAreaDraw, SelectionIsShownInvertedWhileFocused) {
  Fixture f("abc\r\ndef");
  run(f.box, Keys().press(Key::Right).press(Key::Down, kShift));  // "bc", the break, "d"
  const CellGrid& g = f.drawn();
  EXPECT_EQ(selection_marks(g, 2, 2, 8), ".SSS..");
  EXPECT_EQ(selection_marks(g, 3, 2, 8), "S.....");
  EXPECT_EQ(g.at(5, 2).ch, ' ');
  const CellGrid& unfocused = f.drawn(false);
  EXPECT_EQ(selection_marks(unfocused, 2, 2, 8), "......");
}

TEST(TextAreaDraw, ASelectedTabIsInvertedAcrossItsCells) {
  Fixture f("a\tb");
  run(f.box, Keys().press(Key::Right).press(Key::Right, kShift));
  EXPECT_EQ(selection_marks(f.drawn(), 2, 2, 12), ".SSSSSSS..");
}

TEST(TextAreaDraw, TinyBoxesDrawWithinTheirRectangle) {
  for (const Rect r : {Rect{1, 1, 1, 1}, Rect{1, 1, 2, 2}, Rect{1, 1, 3, 3}, Rect{1, 1, 4, 2}}) {
    TextArea box;
    box.place(r);
    box.set_text("hello\r\nworld");
    std::string clipboard;
    box.handle_key(KeyEvent{Key::End, 0, kCtrl}, clipboard);
    CellGrid grid(6, 6, Cell{'.', {}});
    box.draw(grid, true);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        if (!r.contains(x, y)) {
          EXPECT_EQ(grid.at(x, y).ch, '.') << r.w << "x" << r.h << " at " << x << "," << y;
        }
      }
    }
    EXPECT_FALSE(box.cursor().visible && !r.contains(box.cursor().x, box.cursor().y));
  }
}

TEST(ScrollBar, ThumbFollowsTheValueAcrossTheTrack) {
  struct Case {
    int length, value, max, thumb;
  };
  const std::vector<Case> cases = {
      {10, 0, 20, 0}, {10, 20, 20, 7}, {10, 10, 20, 4}, {10, 3, 20, 1},  {10, 0, 0, 0},
      {3, 5, 9, 0},   {2, 5, 9, -1},   {10, 30, 20, 7}, {10, -1, 20, 0},
  };
  for (const Case& c : cases) {
    const ScrollBar bar{c.length, c.value, c.max};
    EXPECT_EQ(bar.thumb(), c.thumb) << c.length << " " << c.value << " " << c.max;
  }
}

TEST(ScrollBar, PartsAndValueAtTheThumb) {
  const ScrollBar bar{10, 10, 20};  // thumb on track cell 4, bar cell 5
  const std::vector<BarPart> parts = {
      BarPart::Back,        BarPart::TrackBefore, BarPart::TrackBefore, BarPart::TrackBefore,
      BarPart::TrackBefore, BarPart::Thumb,       BarPart::TrackAfter,  BarPart::TrackAfter,
      BarPart::TrackAfter,  BarPart::Forward};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(bar.part_at(i), parts[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(bar.part_at(-1), BarPart::None);
  EXPECT_EQ(bar.part_at(10), BarPart::None);
  EXPECT_EQ(bar.value_at_thumb(0), 0);
  EXPECT_EQ(bar.value_at_thumb(7), 20);
  EXPECT_EQ(bar.value_at_thumb(99), 20);
  EXPECT_EQ(bar.value_at_thumb(3), 9);
  for (int cell = 0; cell < 8; ++cell) {
    EXPECT_EQ((ScrollBar{10, bar.value_at_thumb(cell), 20}.thumb()), cell);
  }
}

}  // namespace
}  // namespace bootduet::forms
