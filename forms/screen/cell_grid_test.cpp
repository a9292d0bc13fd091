/*
 * Checks that drawing is cut at the grid's edges and at a clip rectangle, reading the results back
 * as row text and attributes. Each test builds its own small grid.
 */
#include "forms/screen/cell_grid.h"

#include <gtest/gtest.h>

namespace bootduet::forms {
namespace {

TEST(CellGrid, DrawingIsClippedAtEveryEdge) {
  CellGrid g(4, 2, Cell{'.', {7, 0}});
  g.put_text(-1, 0, "abcdef", {0, 7});
  g.put_text(2, 1, "xyz", {4, 7});
  g.put(9, 9, Cell{'!', {}});
  // Covers columns and rows -5 to 0, so only the 'b' at 0, 0 is replaced.
  g.fill(Rect{-5, -5, 6, 6}, Cell{'#', {1, 2}});
  EXPECT_EQ(g.row_text(0), "#cde");
  EXPECT_EQ(g.row_text(1), "..xy");
  EXPECT_EQ(g.row_attrs(1), "70704747");
  EXPECT_EQ(g.at(-1, 0), Cell{});
}

TEST(CellGrid, AClipRectangleKeepsDrawingInsideItUntilAResize) {
  CellGrid g(5, 3, Cell{'.', {7, 0}});
  g.set_clip(Rect{1, 1, 9, 1});  // cut to the grid: columns 1-4 of row 1
  EXPECT_EQ(g.clip(), (Rect{1, 1, 4, 1}));
  g.put_text(0, 1, "abcdef", {0, 7});
  g.put(2, 0, Cell{'!', {}});
  g.fill(Rect{0, 2, 5, 1}, Cell{'#', {}});
  EXPECT_EQ(g.row_text(0), ".....");
  EXPECT_EQ(g.row_text(1), ".bcde");
  EXPECT_EQ(g.row_text(2), ".....");
  CellGrid same(5, 3, Cell{'.', {7, 0}});
  same.put_text(1, 1, "bcde", {0, 7});
  EXPECT_EQ(g, same) << "the clip is no part of the picture";
  // The size stays the same, yet the clip opens to the whole grid again.
  g.resize(5, 3);
  g.put(0, 0, Cell{'x', {}});
  EXPECT_EQ(g.at(0, 0).ch, 'x');
}

}  // namespace
}  // namespace bootduet::forms
