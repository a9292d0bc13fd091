#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/screen.h"

namespace bootduet::e2e {
namespace {

struct Pen {
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool bold = false;
  bool reverse = false;
};

// An RGB value to the PC colour whose VGA value it is, to within the distance of the nearest
// entry of the 256-colour palette (which has no 0x55 or 0xAA level: 0x5F, 0xAF, greys 0x58
// and 0xA8 stand for them); anything else is another colour.
int pc_from_rgb(int r, int g, int b) {
  // The VGA card's 16 colours, by PC number, written out here as the judge's own table.
  static constexpr int kVga[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  constexpr int kTolerance = 10;
  for (int pc = 0; pc < 16; ++pc) {
    if (std::abs(r - kVga[pc][0]) <= kTolerance && std::abs(g - kVga[pc][1]) <= kTolerance &&
        std::abs(b - kVga[pc][2]) <= kTolerance)
      return pc;
  }
  return kOtherColour;
}

// 256-colour index to PC colour: the first 16 are the PC palette in ANSI order; the cube and
// the grey ramp go by the RGB value the terminals give them.
int pc_from_indexed(int index) {
  if (index < 8) return pc_from_ansi(index);
  if (index < 16) return pc_from_ansi(index - 8) + 8;
  if (index >= 256) return kOtherColour;
  if (index >= 232) {
    const int v = 8 + 10 * (index - 232);
    return pc_from_rgb(v, v, v);
  }
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int n = index - 16;
  return pc_from_rgb(kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]);
}

// An empty field counts as 0, so an empty text gives {0} and a bare "\033[m" resets the pen.
std::vector<int> parse_params(std::string_view text) {
  std::vector<int> params;
  int value = 0;
  bool any = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else {  // ';' or ':' both separate
      params.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  params.push_back(any ? value : 0);
  return params;
}

// Extended colour after 38 or 48: "5;n" or "2;r;g;b". Advances i past what it used.
int extended_colour(const std::vector<int>& params, size_t& i) {
  if (i + 1 < params.size() && params[i + 1] == 5 && i + 2 < params.size()) {
    i += 2;
    return pc_from_indexed(params[i]);
  }
  if (i + 1 < params.size() && params[i + 1] == 2) {
    if (i + 4 >= params.size()) {
      i = params.size() - 1;
      return kOtherColour;
    }
    i += 4;
    return pc_from_rgb(params[i - 2], params[i - 1], params[i]);
  }
  return kOtherColour;
}

void apply_sgr(std::string_view param_text, Pen& pen) {
  const auto params = parse_params(param_text);
  for (size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      pen = Pen{};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p == 7) {
      pen.reverse = true;
    } else if (p == 27) {
      pen.reverse = false;
    } else if (p >= 30 && p <= 37) {
      pen.fg = pc_from_ansi(p - 30);
    } else if (p == 38) {
      pen.fg = extended_colour(params, i);
    } else if (p == 39) {
      pen.fg = kDefaultColour;
    } else if (p >= 40 && p <= 47) {
      pen.bg = pc_from_ansi(p - 40);
    } else if (p == 48) {
      pen.bg = extended_colour(params, i);
    } else if (p == 49) {
      pen.bg = kDefaultColour;
    } else if (p >= 90 && p <= 97) {
      pen.fg = pc_from_ansi(p - 90) + 8;
    } else if (p >= 100 && p <= 107) {
      pen.bg = pc_from_ansi(p - 100) + 8;
    }
  }
}

}  // namespace

Screen parse_capture(std::string_view capture, int width, int height) {
  Screen screen(width, height);
  Pen pen;
  const std::u32string chars = decode_utf8(capture);
  int x = 0;
  int y = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t ch = chars[i];
    if (ch == U'\n') {
      ++y;
      x = 0;
      continue;
    }
    if (ch == 0x1B) {
      if (i + 1 < chars.size() && chars[i + 1] == U'[') {
        size_t end = i + 2;
        std::string params;
        // A final byte from 0x40 to 0x7E ends the sequence, and only 'm' has an effect. Without
        // one, end reaches the end of the input and the outer loop stops.
        while (end < chars.size() && !(chars[end] >= 0x40 && chars[end] <= 0x7E)) {
          params += static_cast<char>(chars[end]);
          ++end;
        }
        if (end < chars.size() && chars[end] == U'm') apply_sgr(params, pen);
        i = end;
      } else {
        ++i;  // any other escape: skip its one following character
      }
      continue;
    }
    if (y < height && x < width) {
      Cell& cell = screen.at(x, y);
      cell.ch = ch;
      // Reverse is resolved here, so the cell holds the colours as seen: 7;31;47 stores fg 7 and
      // bg 4. The pen itself stays unswapped, so a later 27 brings the plain order back.
      cell.fg = pen.reverse ? pen.bg : pen.fg;
      cell.bg = pen.reverse ? pen.fg : pen.bg;
      cell.bold = pen.bold;
      cell.reverse = pen.reverse;
    }
    // Counts on past the right edge, so surplus characters are dropped, not wrapped.
    ++x;
  }
  return screen;
}

}  // namespace bootduet::e2e
