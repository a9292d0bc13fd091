// The 16 colours of the PC's text screen as a VGA card shows them, and the entries of the
// 256-colour palette nearest to them (its 6x6x6 cube and grey ramp, which xterm and its kin
// share), for terminals that can show them whatever their own 16 colours are.
#pragma once

#include <array>
#include <cstdint>

namespace bootduet::terminal {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// By PC colour number: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light
// grey, 8 dark grey, 9-15 the bright twins of 1-7 (14 yellow, 15 white).
inline constexpr std::array<Rgb, 16> kVgaColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// Entry `index` (16-255) of the 256-colour palette: the cube's levels, then 24 greys.
constexpr Rgb colour_256(int index) {
  if (index >= 232) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {v, v, v};
  }
  constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int n = index - 16;
  return {kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]};
}

// The entry from 16 up nearest to `c` (the first 16 are the terminal's own, so never used).
constexpr int nearest_256(Rgb c) {
  int best = 16;
  long best_distance = -1;
  for (int i = 16; i < 256; ++i) {
    const Rgb e = colour_256(i);
    const long dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

inline constexpr std::array<int, 16> kVga256 = [] {
  std::array<int, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = nearest_256(kVgaColours[i]);
  return out;
}();

}  // namespace bootduet::terminal
