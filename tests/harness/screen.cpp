/*
 * Stores the cells row by row in one vector and serves searches, text extraction and dumps through
 * the bounds-checked cell accessor. Text to find is decoded to code points first, so a match is
 * counted in cells, not bytes; extracted text is encoded back to UTF-8.
 */
#include "tests/harness/screen.h"

#include <cstdio>
#include <stdexcept>

namespace bootduet::e2e {

Screen::Screen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<size_t>(width * height)) {}

const Cell& Screen::at(int x, int y) const {
  // Checked per axis: on an 80-column screen (80, 0) would otherwise index cell 80, which is (0,
  // 1).
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("cell " + std::to_string(x) + "," + std::to_string(y));
  }
  return cells_[static_cast<size_t>(y * width_ + x)];
}

Cell& Screen::at(int x, int y) {
  // Shares the check above; casting const away is allowed because this object is not const.
  return const_cast<Cell&>(static_cast<const Screen&>(*this).at(x, y));
}

std::string Screen::row(int y) const {
  return text(0, y, width_);
}

std::string Screen::text(int x, int y, int length) const {
  std::u32string chars;
  for (int col = x; col < x + length && col < width_; ++col) chars += at(col, y).ch;
  return encode_utf8(chars);
}

std::optional<Point> Screen::find_in_row(std::string_view utf8, int y) const {
  const std::u32string wanted = decode_utf8(utf8);
  if (wanted.empty()) return Point{0, y};
  // Stops at the last column where the text still fits: 3 characters on 40 columns start at 37 at
  // most.
  for (int x = 0; x + static_cast<int>(wanted.size()) <= width_; ++x) {
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k) {
      match = at(x + static_cast<int>(k), y).ch == wanted[k];
    }
    if (match) return Point{x, y};
  }
  return std::nullopt;
}

std::optional<Point> Screen::find(std::string_view utf8) const {
  for (int y = 0; y < height_; ++y) {
    if (auto found = find_in_row(utf8, y)) return found;
  }
  return std::nullopt;
}

std::string Screen::flat_text(int top, int bottom) const {
  std::string flat;
  for (int y = top; y <= bottom && y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const char32_t ch = at(x, y).ch;
      const char c = (ch > U' ' && ch < 0x7F) ? static_cast<char>(ch) : ' ';
      // A blank is added only after a non-blank, which drops leading blanks and squeezes runs.
      if (c != ' ' || (!flat.empty() && flat.back() != ' ')) flat += c;
    }
    // The row's end counts as a blank, so "foo" above "bar" reads "foo bar".
    if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  while (!flat.empty() && flat.back() == ' ') flat.pop_back();
  return flat;
}

bool Screen::row_is_blank(int y) const {
  for (int x = 0; x < width_; ++x) {
    if (at(x, y).ch != U' ') return false;
  }
  return true;
}

std::string Screen::dump() const {
  // Four blanks, the width of the row prefix "%2d |", put the ruler over its columns.
  std::string out = "    ";
  for (int x = 0; x < width_; ++x) out += static_cast<char>('0' + x % 10);
  out += '\n';
  for (int y = 0; y < height_; ++y) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d |", y);
    out += number + row(y) + "|\n";
  }
  out += "cursor " + std::to_string(cursor.x) + "," + std::to_string(cursor.y) +
         (cursor.visible ? " visible" : " hidden") +
         (alternate_on ? ", alternate screen" : ", normal screen") + "\n";
  return out;
}

std::string Screen::dump_colours() const {
  constexpr const char* kDigits = "0123456789ABCDEF";
  auto digit = [&](int colour) {
    // The negative markers are tested first; -1 & 15 would print as F.
    return colour == kDefaultColour ? '.' : colour == kOtherColour ? '?' : kDigits[colour & 15];
  };
  std::string out = "colours as text/background per cell ('.' default):\n";
  for (int y = 0; y < height_; ++y) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d |", y);
    out += number;
    for (int x = 0; x < width_; ++x) {
      out += digit(at(x, y).fg);
      out += digit(at(x, y).bg);
      out += ' ';
    }
    out += '\n';
  }
  return out;
}

}  // namespace bootduet::e2e
