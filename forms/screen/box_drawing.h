// Frames and lines in code page 437 box characters, clipped like every drawing in the grid.
#pragma once

#include <string_view>

#include "forms/screen/cell_grid.h"
#include "forms/screen/glyphs.h"

namespace bootduet::forms {

enum class LineStyle { Single, Double };

// The outline of `box`; needs at least 2 x 2 cells, smaller boxes are left alone.
void draw_box(CellGrid& grid, Rect box, Attr attr, LineStyle style = LineStyle::Single);

// A separator across a single-line box at row y: ├────┤ from column x, w cells wide.
void draw_separator(CellGrid& grid, int x, int y, int w, Attr attr);

// `text` centred in the top line of `box`, with a blank either side where the frame allows.
void draw_frame_title(CellGrid& grid, Rect box, std::string_view text, Attr attr);

}  // namespace bootduet::forms
