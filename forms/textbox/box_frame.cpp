#include "forms/textbox/box_frame.h"

#include <algorithm>

namespace bootduet::forms {

BoxLayout layout_box(Rect outer, bool frame, bool scroll_bars) {
  const int inset = frame ? 1 : 0;
  const int bar = scroll_bars && !frame ? 1 : 0;
  BoxLayout box;
  box.text = Rect{outer.x + inset, outer.y + inset, std::max(0, outer.w - 2 * inset - bar),
                  std::max(0, outer.h - 2 * inset - bar)};
  if (scroll_bars && outer.w >= 1 && outer.h >= 1) {
    box.vbar = Rect{outer.x + outer.w - 1, outer.y + inset, 1, std::max(0, outer.h - 1 - inset)};
    box.hbar = Rect{outer.x + inset, outer.y + outer.h - 1, std::max(0, outer.w - 1 - inset), 1};
  }
  return box;
}

void draw_single_frame(CellGrid& grid, Rect outer, Attr attr) {
  if (outer.w < 2 || outer.h < 2) {
    return;
  }
  const int right = outer.x + outer.w - 1;
  const int bottom = outer.y + outer.h - 1;
  for (int x = outer.x + 1; x < right; ++x) {
    grid.put(x, outer.y, Cell{0xC4, attr});
    grid.put(x, bottom, Cell{0xC4, attr});
  }
  for (int y = outer.y + 1; y < bottom; ++y) {
    grid.put(outer.x, y, Cell{0xB3, attr});
    grid.put(right, y, Cell{0xB3, attr});
  }
  grid.put(outer.x, outer.y, Cell{0xDA, attr});
  grid.put(right, outer.y, Cell{0xBF, attr});
  grid.put(outer.x, bottom, Cell{0xC0, attr});
  grid.put(right, bottom, Cell{0xD9, attr});
}

}  // namespace bootduet::forms
