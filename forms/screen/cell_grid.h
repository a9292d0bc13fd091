// The PC text screen as memory: a grid of cells, each a CP437 byte and a colour attribute, as
// text-mode video memory holds them. Everything is drawn here; only the terminal layer shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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

// Rows are compared as bytes: a cell has no padding.
static_assert(sizeof(Cell) == 3 && std::has_unique_object_representations_v<Cell>);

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
  Cell at(int x, int y) const { return inside(x, y) ? cells_[index(x, y)] : Cell{}; }
  void put(int x, int y, Cell cell) {
    if (clip_.contains(x, y)) cells_[index(x, y)] = cell;
  }
  void put_text(int x, int y, std::string_view bytes, Attr attr);
  void fill(Rect area, Cell cell);

  // Drawing is also clipped to this rectangle: the whole grid until set, and after a resize. A
  // form draws its controls so, kept within its inside without a copy of the grid.
  void set_clip(Rect clip);
  Rect clip() const { return clip_; }

  // A row's `width()` cells, unchecked, for loops that clip once per row (to `clip()` when they
  // draw): `y` is within the grid.
  const Cell* row(int y) const { return cells_.data() + index(0, y); }
  Cell* row(int y) { return cells_.data() + index(0, y); }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // The cells that may differ from the last frame shown: all of them until told otherwise.
  // A composer that redraws only part of the screen clears it after a frame and notes what it
  // drew, so the writer compares those cells alone.
  Rect damage() const { return damage_; }
  void clear_damage() { damage_ = Rect{}; }
  void note_damage(Rect area);
  void damage_all() { damage_ = Rect{0, 0, width_, height_}; }

  // Test helpers: one row's bytes, and one row's attributes as "fb" hex pairs.
  std::string row_text(int y) const;
  std::string row_attrs(int y) const;

  // Same size and cells; the clip rectangle is a drawing setting, not part of the picture.
  friend bool operator==(const CellGrid& a, const CellGrid& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.cells_ == b.cells_;
  }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  Rect clip_;  // always within the grid
  Rect damage_;
  std::vector<Cell> cells_;
};

}  // namespace bootduet::forms
