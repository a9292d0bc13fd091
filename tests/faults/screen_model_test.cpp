#include "tests/faults/screen_model.h"

#include <gtest/gtest.h>

namespace bootduet::pty {
namespace {

TEST(ScreenModel, FollowsCursorTextAndErasing) {
  ScreenModel s(10, 4);
  s.feed("\x1b[?1049h\x1b[2J\x1b[2;3Habc\x1b[1;1Hxy\x1b[4;9Hlong");
  // Writing past the last column wraps; at the bottom row that scrolls everything up, so the
  // "xy" row is gone.
  EXPECT_EQ(s.row(0), "  abc     ");
  EXPECT_EQ(s.row(2), "        lo");
  EXPECT_EQ(s.row(3), "ng        ");
  s.feed("\x1b[1;4H\x1b[K\x1b[3;1H\xe2\x97\x99z\x1b[5b");
  EXPECT_EQ(s.row(0), "  a       ");
  EXPECT_EQ(s.row(2), "?zzzzzz lo");  // one UTF-8 glyph is one cell; REP repeats the last byte
}

TEST(ScreenModel, ColoursAndModesDoNotMoveText) {
  ScreenModel s(8, 2);
  s.feed(
      "\x1b[0;30;47ma\x1b[?25l\x1b]0;title\x07"
      "b\x1b(Bc");
  EXPECT_EQ(s.row(0), "abc     ");
}

TEST(ScreenModel, AnswersCursorAndDeviceQueries) {
  ScreenModel s(8, 4);
  EXPECT_EQ(s.feed("\x1b[3;5H\x1b[6n"), "\x1b[3;5R");
  EXPECT_FALSE(s.feed("\x1b[c").empty());
  EXPECT_EQ(s.feed("\x1b[31m"), "");
}

TEST(ScreenModel, ScrollRegionAndLineInsertDelete) {
  ScreenModel s(4, 4);
  s.feed("\x1b[1;1H1\x1b[2;1H2\x1b[3;1H3\x1b[4;1H4");
  s.feed("\x1b[2;3r\x1b[3;1H\n");  // line feed at the region's bottom scrolls the region only
  EXPECT_EQ(s.row(0), "1   ");
  EXPECT_EQ(s.row(1), "3   ");
  EXPECT_EQ(s.row(2), "    ");
  EXPECT_EQ(s.row(3), "4   ");
  s.feed("\x1b[2;1H\x1b[L");
  EXPECT_EQ(s.row(1), "    ");
  EXPECT_EQ(s.row(2), "3   ");
}

}  // namespace
}  // namespace bootduet::pty
