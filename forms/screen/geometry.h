// Rectangles and sizes in screen cells, and where two rectangles meet: what every drawing and hit
// test of the forms is measured in.
#pragma once

#include <algorithm>

namespace bootduet::forms {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 80;
  int height = 25;
  friend bool operator==(const Size&, const Size&) = default;
};

// The cells in both; an empty rectangle at the nearer corner when they do not meet.
constexpr Rect intersect(Rect a, Rect b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w);
  const int y1 = std::min(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace bootduet::forms
