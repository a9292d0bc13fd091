#include "forms/screen/cell_grid.h"

#include <algorithm>

namespace bootduet::forms {

CellGrid::CellGrid(int width, int height, Cell fill) {
  resize(width, height, fill);
}

void CellGrid::resize(int width, int height, Cell fill) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill);
}

void CellGrid::put_text(int x, int y, std::string_view bytes, Attr attr) {
  for (const char c : bytes) {
    put(x++, y, Cell{static_cast<unsigned char>(c), attr});
  }
}

void CellGrid::fill(Rect area, Cell cell) {
  const int x0 = std::max(0, area.x);
  const int y0 = std::max(0, area.y);
  const int x1 = std::min(width_, area.x + area.w);
  const int y1 = std::min(height_, area.y + area.h);
  if (x0 >= x1 || y0 >= y1) return;
  // One row cell by cell, the others copied from it: a three-byte cell does not fill in wide
  // stores, a copy does.
  Cell* first = row(y0) + x0;
  std::fill(first, first + (x1 - x0), cell);
  for (int y = y0 + 1; y < y1; ++y) std::copy(first, first + (x1 - x0), row(y) + x0);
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
