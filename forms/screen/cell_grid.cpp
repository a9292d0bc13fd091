/*
 * Stores the cells row by row in one vector, with two rectangles beside it: the clip limits
 * drawing, the damage bounds what a writer compares. Drawing never updates the damage. After
 * clear_damage, the code that draws has to call note_damage too, or its changes can be missed.
 */
#include "forms/screen/cell_grid.h"

#include <algorithm>

namespace bootduet::forms {

CellGrid::CellGrid(int width, int height, Cell fill) {
  resize(width, height, fill);
}

void CellGrid::resize(int width, int height, Cell fill) {
  // A negative size has to become 0 before the casts below, which would turn it into a huge count.
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  clip_ = Rect{0, 0, width_, height_};
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill);
  damage_all();
}

void CellGrid::note_damage(Rect area) {
  const Rect cells = intersect(area, Rect{0, 0, width_, height_});
  if (cells.w <= 0 || cells.h <= 0) return;
  // An empty damage is replaced, not joined: its corner at 0, 0 would stretch the union to the
  // grid's origin.
  if (damage_.w <= 0 || damage_.h <= 0) {
    damage_ = cells;
    return;
  }
  const int left = std::min(damage_.x, cells.x);
  const int top = std::min(damage_.y, cells.y);
  const int right = std::max(damage_.x + damage_.w, cells.x + cells.w);
  const int bottom = std::max(damage_.y + damage_.h, cells.y + cells.h);
  damage_ = Rect{left, top, right - left, bottom - top};
}

void CellGrid::put_text(int x, int y, std::string_view bytes, Attr attr) {
  for (const char c : bytes) {
    // The column advances for clipped bytes too, so the visible ones keep their places.
    put(x++, y, Cell{static_cast<unsigned char>(c), attr});
  }
}

void CellGrid::fill(Rect area, Cell cell) {
  const Rect shown = intersect(area, clip_);
  // row() is unchecked, and an empty intersection may have its corner outside the grid.
  if (shown.w <= 0 || shown.h <= 0) return;
  // One row cell by cell, the others copied from it: a three-byte cell does not fill in wide
  // stores, a copy does.
  Cell* first = row(shown.y) + shown.x;
  std::fill(first, first + shown.w, cell);
  for (int y = shown.y + 1; y < shown.y + shown.h; ++y)
    std::copy(first, first + shown.w, row(y) + shown.x);
}

void CellGrid::set_clip(Rect clip) {
  clip_ = intersect(clip, Rect{0, 0, width_, height_});
}

std::string CellGrid::row_text(int y) const {
  std::string row;
  row.reserve(static_cast<std::size_t>(width_));
  for (int x = 0; x < width_; ++x) {
    row.push_back(static_cast<char>(at(x, y).ch));
  }
  return row;
}

std::string CellGrid::row_attrs(int y) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string row;
  for (int x = 0; x < width_; ++x) {
    const Attr a = at(x, y).attr;
    row.push_back(kHex[a.fg & 15]);
    row.push_back(kHex[a.bg & 15]);
  }
  return row;
}

}  // namespace bootduet::forms
