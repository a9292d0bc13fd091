// What part of the text the box shows: the scroll position, kept so the cursor stays in view,
// and the drawing of the visible lines (no wrapping, tabs to multiples of 8, selection inverted).
#pragma once

#include <cstddef>

#include "forms/screen/cell_grid.h"
#include "forms/textbox/text_model.h"

namespace bootduet::forms {

class TextView {
 public:
  std::size_t first_line() const { return first_line_; }
  int first_column() const { return first_column_; }
  void reset() { first_line_ = 0, first_column_ = 0; }

  // The scroll range: the last page of lines, and the widest line with room for the cursor
  // after its end.
  static std::size_t max_first_line(const TextModel& model, Rect area);
  static int max_first_column(const TextModel& model, Rect area);
  // Where the view may stand after it followed the cursor sideways: past that range by up to
  // half the box, blank cells showing after the longest line.
  static int max_kept_column(const TextModel& model, Rect area);

  // scroll_to clamps to the scroll range; scroll_lines keeps the column where the cursor left
  // it; scroll_columns moves only the way of `delta` (or not at all), forward no further than
  // the range's end.
  void scroll_to(std::size_t line, int column, const TextModel& model, Rect area);
  void scroll_lines(long delta, const TextModel& model, Rect area);
  void scroll_columns(int delta, const TextModel& model, Rect area);
  // Scrolls as little as it takes to bring the cursor into `area`.
  void keep_cursor_visible(const TextModel& model, Rect area);

  // The cursor's screen cell, when it is within `area`.
  bool cursor_cell(const TextModel& model, Rect area, int& x, int& y) const;

  // Draws the visible lines into `area`, which is already filled with blanks in `attr`.
  void draw(CellGrid& grid, const TextModel& model, Rect area, Attr attr,
            bool show_selection) const;

 private:
  std::size_t first_line_ = 0;
  int first_column_ = 0;
};

}  // namespace bootduet::forms
