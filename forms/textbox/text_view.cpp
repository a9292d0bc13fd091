#include "forms/textbox/text_view.h"

#include <algorithm>

namespace bootduet::forms {

std::size_t TextView::max_first_line(const TextModel& model, Rect area) {
  const std::size_t count = model.lines().count();
  const auto rows = static_cast<std::size_t>(std::max(1, area.h));
  return count > rows ? count - rows : 0;
}

int TextView::max_first_column(const TextModel& model, Rect area) {
  return std::max(0, model.lines().longest_width() + 1 - std::max(1, area.w));
}

void TextView::scroll_to(std::size_t line, int column, const TextModel& model, Rect area) {
  first_line_ = std::min(line, max_first_line(model, area));
  first_column_ = std::clamp(column, 0, max_first_column(model, area));
}

int TextView::max_kept_column(const TextModel& model, Rect area) {
  return std::max(max_first_column(model, area),
                  model.lines().longest_width() - std::max(1, area.w) / 2);
}

void TextView::scroll_lines(long delta, const TextModel& model, Rect area) {
  const long line = std::max(0L, static_cast<long>(first_line_) + delta);
  first_line_ = std::min(static_cast<std::size_t>(line), max_first_line(model, area));
  first_column_ = std::clamp(first_column_, 0, max_kept_column(model, area));
}

// Following the cursor can leave the view past the range's end; clamping there would turn a
// step on into a jump back. So a step goes its own way or stays, and a step back from past the
// end goes back by the step, not to the range's end.
void TextView::scroll_columns(int delta, const TextModel& model, Rect area) {
  const int column = std::clamp(first_column_ + delta, 0, max_kept_column(model, area));
  first_column_ = delta > 0
                      ? std::max(first_column_, std::min(column, max_first_column(model, area)))
                      : std::min(first_column_, column);
}

void TextView::keep_cursor_visible(const TextModel& model, Rect area) {
  const std::size_t line = model.cursor_line();
  const int column = model.cursor_column();
  const auto rows = static_cast<std::size_t>(std::max(1, area.h));
  const int columns = std::max(1, area.w);
  if (line < first_line_) {
    first_line_ = line;
  } else if (line >= first_line_ + rows) {
    first_line_ = line + 1 - rows;
  }
  // Sideways by half the box at once, the cursor landing in the middle: moving along a long
  // line then repaints the box once per half width instead of on every key. The view stays
  // there even where it shows blanks past the longest line, so typing at a line's end moves
  // only the cells it changes instead of every row of the box.
  if (column < first_column_ || column >= first_column_ + columns) {
    first_column_ = column - columns / 2;
  }
  first_line_ = std::min(first_line_, max_first_line(model, area));
  first_column_ = std::clamp(first_column_, 0, max_kept_column(model, area));
}

bool TextView::cursor_cell(const TextModel& model, Rect area, int& x, int& y) const {
  const std::size_t line = model.cursor_line();
  const int column = model.cursor_column();
  if (line < first_line_ || column < first_column_) {
    return false;
  }
  x = area.x + (column - first_column_);
  y = area.y + static_cast<int>(line - first_line_);
  return area.contains(x, y);
}

void TextView::draw(CellGrid& grid, const TextModel& model, Rect area, Attr attr,
                    bool show_selection) const {
  const LineIndex& lines = model.lines();
  const std::string& text = model.text();
  const Attr inverted{attr.bg, attr.fg};
  const std::size_t sel_begin = show_selection ? model.selection_begin() : 0;
  const std::size_t sel_end = show_selection ? model.selection_end() : 0;
  const auto selected = [&](std::size_t offset) { return offset >= sel_begin && offset < sel_end; };
  // The columns of the text that land inside both the area and the grid's clip rectangle:
  // clipped once here, so the cells are written without a check each.
  const Rect clip = grid.clip();
  const int clip_left = std::max(area.x, clip.x);
  const int clip_right = std::min(area.x + area.w, clip.x + clip.w);
  if (clip_left >= clip_right) return;
  const int first_shown = first_column_ + (clip_left - area.x);
  const int last_column = first_column_ + (clip_right - area.x);

  for (int row = 0; row < area.h; ++row) {
    const std::size_t line = first_line_ + static_cast<std::size_t>(row);
    const int y = area.y + row;
    if (line >= lines.count() || y >= clip.y + clip.h) break;
    if (y < clip.y) continue;
    Cell* cells = grid.row(y);
    const int shift = area.x - first_column_;  // from a text column to a grid column
    const std::size_t start = lines.start(line);
    const std::size_t end = lines.end(line);
    int column = 0;
    std::size_t offset = start;
    if (lines.plain(line)) {
      // One byte a column: straight to the first visible byte, and a cell per byte.
      const std::size_t length = end - start;
      const std::size_t from = std::min(static_cast<std::size_t>(first_shown), length);
      const std::size_t to = std::min(static_cast<std::size_t>(last_column), length);
      for (std::size_t c = from; c < to; ++c) {
        cells[static_cast<int>(c) + shift] = Cell{static_cast<unsigned char>(text[start + c]),
                                                  selected(start + c) ? inverted : attr};
      }
      offset = start + to;
      column = static_cast<int>(to);
    }
    for (; offset < end && column < last_column; ++offset) {
      const auto byte = static_cast<unsigned char>(text[offset]);
      const int next = advance_column(column, byte);
      const Cell cell{byte == '\t' ? static_cast<unsigned char>(' ') : byte,
                      selected(offset) ? inverted : attr};
      for (int c = std::max(column, first_shown); c < next && c < last_column; ++c)
        cells[c + shift] = cell;
      column = next;
    }
    // A selected line break shows as one inverted cell after the line's end.
    if (offset == end && end < text.size() && selected(end) && column >= first_shown &&
        column < last_column) {
      cells[column + shift] = Cell{' ', inverted};
    }
  }
}

}  // namespace bootduet::forms
