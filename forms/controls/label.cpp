#include "forms/controls/label.h"

#include "forms/controls/word_wrap.h"

namespace bootduet::forms {

void Label::draw(CellGrid& grid, const WidgetLook& look) const {
  const Rect area = look.area;
  grid.fill(area, Cell{' ', look.attr});
  if (area.empty()) {
    return;
  }
  const auto lines = wrap_words(look.caption, area.w);
  for (int row = 0; row < area.h && row < static_cast<int>(lines.size()); ++row) {
    const auto& line = lines[static_cast<std::size_t>(row)];
    const int start = (area.w - static_cast<int>(line.size())) / 2;
    grid.put_text(area.x + start, area.y + row, line, look.attr);
  }
}

}  // namespace bootduet::forms
