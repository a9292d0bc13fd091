/*
 * Converts a scroll value to a thumb cell and back in whole-number arithmetic, and paints the bar.
 * Drawing asks part_at about each cell, and part_at asks thumb, so the picture matches what
 * part_at reports. No state is kept between calls.
 */
#include "forms/textbox/scroll_bar.h"

#include <algorithm>

#include "forms/screen/glyphs.h"

namespace bootduet::forms {

namespace {

constexpr unsigned char kUp = glyph::kArrowUp;
constexpr unsigned char kDown = glyph::kArrowDown;
constexpr unsigned char kRight = glyph::kArrowRight;
constexpr unsigned char kLeft = glyph::kArrowLeft;
constexpr unsigned char kTrack = glyph::kLightShade;
constexpr unsigned char kThumb = glyph::kFullBlock;

// Rounded to the nearest whole number; both operands are small and non-negative.
int divide_rounded(long numerator, long denominator) {
  // Callers rule out a zero denominator before getting here.
  return static_cast<int>((numerator + denominator / 2) / denominator);
}

}  // namespace

int ScrollBar::thumb() const {
  const int cells = track();
  if (cells == 0) {
    return -1;
  }
  if (max <= 0 || cells == 1) {
    return 0;
  }
  // A value outside 0..max is pinned to an end cell. Length 10, value 10, max 20 gives (10 * 7 +
  // 10) / 20 = 4.
  return divide_rounded(static_cast<long>(std::clamp(value, 0, max)) * (cells - 1), max);
}

BarPart ScrollBar::part_at(int cell) const {
  if (length < 2 || cell < 0 || cell >= length) {
    return BarPart::None;
  }
  if (cell == 0) {
    return BarPart::Back;
  }
  if (cell == length - 1) {
    return BarPart::Forward;
  }
  const int at = cell - 1;
  // Not -1 here: a bar of two cells has already returned as an arrow.
  const int t = thumb();
  return at < t ? BarPart::TrackBefore : at == t ? BarPart::Thumb : BarPart::TrackAfter;
}

int ScrollBar::value_at_thumb(int track_cell) const {
  const int cells = track();
  if (cells <= 1 || max <= 0) {
    return 0;
  }
  const int at = std::clamp(track_cell, 0, cells - 1);
  return divide_rounded(static_cast<long>(at) * max, cells - 1);
}

bool ScrollBar::thumb_stays_at(int track_cell) const {
  const int cells = track();
  // The zero test comes first because std::clamp requires a lower bound no greater than the upper,
  // here -1.
  return cells == 0 || std::clamp(track_cell, 0, cells - 1) == thumb();
}

void draw_scroll_bar(CellGrid& grid, Rect area, bool vertical, const ScrollBar& bar, Attr attr) {
  if (bar.length < 2) {
    return;
  }
  for (int i = 0; i < bar.length; ++i) {
    unsigned char glyph = kTrack;
    switch (bar.part_at(i)) {
      case BarPart::Back:
        glyph = vertical ? kUp : kLeft;
        break;
      case BarPart::Forward:
        glyph = vertical ? kDown : kRight;
        break;
      case BarPart::Thumb:
        glyph = kThumb;
        break;
      default:
        break;
    }
    // Only the corner of `area` is used; bar.length alone decides how far the drawing runs.
    grid.put(vertical ? area.x : area.x + i, vertical ? area.y + i : area.y, Cell{glyph, attr});
  }
}

}  // namespace bootduet::forms
