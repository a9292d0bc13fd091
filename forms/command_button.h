// How a command button looks: one row with its caption centred, or, three rows high and more, a
// raised box. The focused button shows a double frame (or pointers) and a bright caption.
#pragma once

#include <string_view>

#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

void draw_command_button(CellGrid& grid, Rect area, std::string_view caption, Attr attr,
                         bool focused, bool enabled);

}  // namespace bootduet::forms
