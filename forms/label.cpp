#include "forms/label.h"

#include "forms/word_wrap.h"

namespace bootduet::forms {

void draw_label(CellGrid& grid, Rect area, std::string_view caption, Attr attr) {
  grid.fill(area, Cell{' ', attr});
  if (area.w <= 0 || area.h <= 0) {
    return;
  }
  const auto lines = wrap_words(caption, area.w);
  for (int row = 0; row < area.h && row < static_cast<int>(lines.size()); ++row) {
    const auto& line = lines[static_cast<std::size_t>(row)];
    const int start = (area.w - static_cast<int>(line.size())) / 2;
    grid.put_text(area.x + start, area.y + row, line, attr);
  }
}

}  // namespace bootduet::forms
