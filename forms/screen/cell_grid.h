// The PC text screen as memory: a grid of cells, each a CP437 byte and a colour attribute, as
// text-mode video memory holds them. Everything is drawn here; only the terminal layer shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms/screen/geometry.h"

namespace bootduet::forms {

// PC attribute: text colour in the low nibble, background in the high nibble, colours 0-15.
struct Attr {
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Cell {
  unsigned char ch = ' ';
  Attr attr{};
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape { Underline, Block };

struct Cursor {
  int x = 0;
  int y = 0;
  bool visible = false;
  CursorShape shape = CursorShape::Underline;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

class CellGrid {
 public:
  CellGrid() = default;
  CellGrid(int width, int height, Cell fill = Cell{});

  int width() const { return width_; }
  int height() const { return height_; }
  void resize(int width, int height, Cell fill = Cell{});

  // Reading outside the grid gives a blank; writing outside the grid or the clip rectangle is
  // clipped, never an error.
  Cell at(int x, int y) const;
  void put(int x, int y, Cell cell);
  void put_text(int x, int y, std::string_view bytes, Attr attr);
  void fill(Rect area, Cell cell);

  // Drawing is also clipped to this rectangle: the whole grid until set, and after a resize. A
  // form draws its controls so, kept within its inside without a copy of the grid.
  void set_clip(Rect clip);
  Rect clip() const { return clip_; }

  // Test helpers: one row's bytes, and one row's attributes as "fb" hex pairs.
  std::string row_text(int y) const;
  std::string row_attrs(int y) const;

  // Same size and cells; the clip rectangle is a drawing setting, not part of the picture.
  friend bool operator==(const CellGrid& a, const CellGrid& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.cells_ == b.cells_;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  Rect clip_;  // always within the grid
  std::vector<Cell> cells_;
};

}  // namespace bootduet::forms
