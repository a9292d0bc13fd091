// A terminal screen as read back from tmux: one cell per column and row with its character and
// its colours as PC colour numbers, plus the cursor and which screen buffer is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bootduet::e2e {

constexpr int kDefaultColour = -1;  // the terminal's own colour (SGR 39/49)
constexpr int kOtherColour = -2;    // a 256-colour or RGB value outside the 16 PC colours

struct Cell {
  char32_t ch = U' ';
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool bold = false;
  bool reverse = false;  // SGR 7: on a screen without colours, the only way fg and bg differ
  bool operator==(const Cell&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Cursor {
  int x = 0;
  int y = 0;
  bool visible = false;
  bool operator==(const Cursor&) const = default;
};

class Screen {
 public:
  Screen(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& at(int x, int y) const;
  Cell& at(int x, int y);

  // The row's characters in UTF-8, all of them (trailing blanks included).
  std::string row(int y) const;
  // `length` cells from (x, y) in UTF-8; clipped at the row's end.
  std::string text(int x, int y, int length) const;
  // First occurrence of the UTF-8 text within one row, scanning rows top to bottom.
  std::optional<Point> find(std::string_view utf8) const;
  std::optional<Point> find_in_row(std::string_view utf8, int y) const;
  // Printable ASCII of the rows top..bottom joined by blanks, every other character (frame
  // glyphs, shadows) read as a blank and runs of blanks squeezed to one: for wrapped text.
  std::string flat_text(int top, int bottom) const;
  bool row_is_blank(int y) const;

  bool same_cells(const Screen& other) const { return cells_ == other.cells_; }

  // For failure messages: the characters with a column ruler and row numbers, and the cursor.
  std::string dump() const;
  // For failure messages about colours: each cell as text colour and background in hex.
  std::string dump_colours() const;

  Cursor cursor;
  bool alternate_on = false;

 private:
  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// Parses the output of `tmux capture-pane -p -e -N` (rows separated by LF, SGR sequences for
// colours, UTF-8 text) into a screen of the given size. Missing cells stay blank.
Screen parse_capture(std::string_view capture, int width, int height);

// ANSI colour number 0-7 to PC colour number: bits 0 and 2 swapped.
constexpr int pc_from_ansi(int ansi) {
  return (ansi & 2) | ((ansi & 1) << 2) | ((ansi & 4) >> 2);
}

std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view text);

}  // namespace bootduet::e2e
