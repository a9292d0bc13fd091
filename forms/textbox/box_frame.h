// The text box's outer parts: where its text, frame and scroll bars go within its rectangle.
#pragma once

#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

struct BoxLayout {
  Rect text;  // the cells that show text
  Rect vbar;  // the vertical scroll bar's column (empty when there is none)
  Rect hbar;  // the horizontal scroll bar's row (empty when there is none)
};

// With a frame the bars take its right column and bottom row between the corners; without one
// they take the box's own last column and row.
BoxLayout layout_box(Rect outer, bool frame, bool scroll_bars);

}  // namespace bootduet::forms
