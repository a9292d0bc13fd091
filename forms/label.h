// How a label looks: its caption centred on each row, word-wrapped when wider than the label.
#pragma once

#include <string_view>

#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

void draw_label(CellGrid& grid, Rect area, std::string_view caption, Attr attr);

}  // namespace bootduet::forms
