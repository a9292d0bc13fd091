#include "forms/screen/cell_grid.h"

#include <gtest/gtest.h>

namespace bootduet::forms {
namespace {

TEST(CellGrid, DrawingIsClippedAtEveryEdge) {
  CellGrid g(4, 2, Cell{'.', {7, 0}});
  g.put_text(-1, 0, "abcdef", {0, 7});
  g.put_text(2, 1, "xyz", {4, 7});
  g.put(9, 9, Cell{'!', {}});
  g.fill(Rect{-5, -5, 6, 6}, Cell{'#', {1, 2}});
  EXPECT_EQ(g.row_text(0), "#cde");
  EXPECT_EQ(g.row_text(1), "..xy");
  EXPECT_EQ(g.row_attrs(1), "70704747");
  EXPECT_EQ(g.at(-1, 0), Cell{});
}

}  // namespace
}  // namespace bootduet::forms
