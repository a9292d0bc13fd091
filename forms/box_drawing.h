// Frames and lines in code page 437 box characters, clipped like every drawing in the grid.
#pragma once

#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

namespace glyph {
inline constexpr unsigned char kHorizontal = 0xC4;
inline constexpr unsigned char kVertical = 0xB3;
inline constexpr unsigned char kTopLeft = 0xDA;
inline constexpr unsigned char kTopRight = 0xBF;
inline constexpr unsigned char kBottomLeft = 0xC0;
inline constexpr unsigned char kBottomRight = 0xD9;
inline constexpr unsigned char kTeeRight = 0xC3;  // ├
inline constexpr unsigned char kTeeLeft = 0xB4;   // ┤
inline constexpr unsigned char kDoubleHorizontal = 0xCD;
inline constexpr unsigned char kDoubleVertical = 0xBA;
inline constexpr unsigned char kDoubleTopLeft = 0xC9;
inline constexpr unsigned char kDoubleTopRight = 0xBB;
inline constexpr unsigned char kDoubleBottomLeft = 0xC8;
inline constexpr unsigned char kDoubleBottomRight = 0xBC;
inline constexpr unsigned char kPointerRight = 0x10;  // ►
inline constexpr unsigned char kPointerLeft = 0x11;   // ◄
inline constexpr unsigned char kArrowUp = 0x18;       // ↑ maximize
inline constexpr unsigned char kArrowDown = 0x19;     // ↓ minimize
inline constexpr unsigned char kControlMenu = 0xF0;   // ≡
}  // namespace glyph

enum class LineStyle { Single, Double };

// The outline of `box`; needs at least 2 x 2 cells, smaller boxes are left alone.
void draw_box(CellGrid& grid, Rect box, Attr attr, LineStyle style = LineStyle::Single);

// A separator across a single-line box at row y: ├────┤ from column x, w cells wide.
void draw_separator(CellGrid& grid, int x, int y, int w, Attr attr);

// `text` centred in the top line of `box`, with a blank either side where the frame allows.
void draw_frame_title(CellGrid& grid, Rect box, std::string_view text, Attr attr);

Rect intersect(Rect a, Rect b);

}  // namespace bootduet::forms
