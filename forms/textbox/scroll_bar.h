// One scroll bar as a row or column of cells: an arrow at each end and a track between them
// with a one-cell thumb that shows how far the view is scrolled.
#pragma once

#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

enum class BarPart { None, Back, Forward, TrackBefore, Thumb, TrackAfter };

struct ScrollBar {
  int length = 0;  // cells along the bar, both arrows included
  int value = 0;   // first visible line or column
  int max = 0;     // the largest value it can take

  int track() const { return length > 2 ? length - 2 : 0; }
  // The thumb's cell within the track (0 at the top or left); -1 when there is no track.
  int thumb() const;
  // What cell `cell` of the bar (0 = the back arrow) is.
  BarPart part_at(int cell) const;
  // The value that puts the thumb on track cell `track_cell`, proportionally.
  int value_at_thumb(int track_cell) const;
  // Whether the thumb dragged to `track_cell` (kept within the track) is still on its own cell:
  // such a drag moves nothing, since the value may lie where no cell's value is (between two
  // of them, or past `max` where following the cursor left the view).
  bool thumb_stays_at(int track_cell) const;
};

// Draws `bar` along `area`, a single column (vertical) or a single row; shorter than two cells
// leaves the area alone.
void draw_scroll_bar(CellGrid& grid, Rect area, bool vertical, const ScrollBar& bar, Attr attr);

}  // namespace bootduet::forms
