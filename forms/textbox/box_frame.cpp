/*
 * Splits a text box's rectangle into text cells and scroll bars, clamping sizes at zero for boxes
 * too small to hold them.
 */
#include "forms/textbox/box_frame.h"

#include <algorithm>

namespace bootduet::forms {

BoxLayout layout_box(Rect outer, bool frame, bool scroll_bars) {
  const int inset = frame ? 1 : 0;
  // Framed bars lie on the border itself, so only a frameless box gives up a text column and row.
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

}  // namespace bootduet::forms
