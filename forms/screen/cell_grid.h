// The PC text screen as memory: a grid of cells, each a CP437 byte and a colour attribute, as
// text-mode video memory holds them. Everything is drawn here; only the terminal layer shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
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

  // Reading outside the grid gives a blank; writing outside is clipped, never an error.
  Cell at(int x, int y) const;
  void put(int x, int y, Cell cell);
  void put_text(int x, int y, std::string_view bytes, Attr attr);
  void fill(Rect area, Cell cell);

  // Test helpers: one row's bytes, and one row's attributes as "fb" hex pairs.
  std::string row_text(int y) const;
  std::string row_attrs(int y) const;

  friend bool operator==(const CellGrid&, const CellGrid&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace bootduet::forms
