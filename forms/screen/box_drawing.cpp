/*
 * Draws frames, separators and frame titles by writing cells into a grid. The grid's clip
 * rectangle drops what falls outside, so nothing here checks screen bounds. The functions share no
 * state and the last write to a cell wins: a separator or title goes on after the outline, which
 * would otherwise overwrite it.
 */
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

void draw_box(CellGrid& grid, Rect box, Attr attr, LineStyle style) {
  if (box.w < 2 || box.h < 2) {
    return;
  }
  const bool single = style == LineStyle::Single;
  const unsigned char horizontal = single ? glyph::kHorizontal : glyph::kDoubleHorizontal;
  const unsigned char vertical = single ? glyph::kVertical : glyph::kDoubleVertical;
  // The last column and row belong to the box: x 2 with w 5 gives right 6.
  const int right = box.x + box.w - 1;
  const int bottom = box.y + box.h - 1;
  for (int x = box.x + 1; x < right; ++x) {
    grid.put(x, box.y, Cell{horizontal, attr});
    grid.put(x, bottom, Cell{horizontal, attr});
  }
  for (int y = box.y + 1; y < bottom; ++y) {
    grid.put(box.x, y, Cell{vertical, attr});
    grid.put(right, y, Cell{vertical, attr});
  }
  grid.put(box.x, box.y, Cell{single ? glyph::kTopLeft : glyph::kDoubleTopLeft, attr});
  grid.put(right, box.y, Cell{single ? glyph::kTopRight : glyph::kDoubleTopRight, attr});
  grid.put(box.x, bottom, Cell{single ? glyph::kBottomLeft : glyph::kDoubleBottomLeft, attr});
  grid.put(right, bottom, Cell{single ? glyph::kBottomRight : glyph::kDoubleBottomRight, attr});
}

void draw_separator(CellGrid& grid, int x, int y, int w, Attr attr) {
  if (w < 2) {
    return;
  }
  grid.put(x, y, Cell{glyph::kTeeRight, attr});
  for (int i = 1; i < w - 1; ++i) {
    grid.put(x + i, y, Cell{glyph::kHorizontal, attr});
  }
  // With w 2 the loop writes nothing and the two tees stand side by side.
  grid.put(x + w - 1, y, Cell{glyph::kTeeLeft, attr});
}

void draw_frame_title(CellGrid& grid, Rect box, std::string_view text, Attr attr) {
  if (text.empty() || box.w < 3) {
    return;
  }
  // Between the corners; the rest of a caption too long for the line is not shown.
  const int room = box.w - 2;
  const std::string_view shown = text.substr(0, static_cast<std::size_t>(room));
  const int len = static_cast<int>(shown.size());
  // An odd spare cell goes to the right: 3 bytes in a box at x 0, w 10 start at column 3.
  const int start = box.x + (box.w - len) / 2;
  // A caption that fills the room starts right after the corner, so a blank here would erase that
  // corner.
  if (start - 1 > box.x) {
    grid.put(start - 1, box.y, Cell{' ', attr});
  }
  if (start + len < box.x + box.w - 1) {
    grid.put(start + len, box.y, Cell{' ', attr});
  }
  grid.put_text(start, box.y, shown, attr);
}

}  // namespace bootduet::forms
