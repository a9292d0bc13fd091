/*
 * Checks parse_capture and the Screen it returns without starting a terminal: small captures are
 * written out as strings, parsed into tiny screens, and compared cell by cell or as text. The
 * parameterised part runs one test body over a table of colour sequences. The remaining tests
 * cover the colour number mapping, text placement, clipping, flattened text and the dump used in
 * failure messages.
 */
#include <gtest/gtest.h>

#include "tests/harness/screen.h"

namespace bootduet::e2e {
namespace {

TEST(CaptureParser, AnsiToPcSwapsBitsZeroAndTwo) {
  // ANSI: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
  // PC:   0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 light grey.
  constexpr int kExpected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int ansi = 0; ansi < 8; ++ansi) EXPECT_EQ(pc_from_ansi(ansi), kExpected[ansi]) << ansi;
}

struct SgrCase {
  const char* name;
  const char* capture;
  int fg;
  int bg;
  bool bold;
};

// Named in test listings by its name alone.
void PrintTo(const SgrCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureParserSgr : public ::testing::TestWithParam<SgrCase> {};

// Each capture shows a single X, so whatever its sequences add up to must be found in cell (0, 0).
TEST_P(CaptureParserSgr, GivesPcColoursOfTheLastCell) {
  const auto& c = GetParam();
  const Screen screen = parse_capture(c.capture, 10, 1);
  const Cell& cell = screen.at(0, 0);
  EXPECT_EQ(cell.ch, U'X');
  EXPECT_EQ(cell.fg, c.fg);
  EXPECT_EQ(cell.bg, c.bg);
  EXPECT_EQ(cell.bold, c.bold);
}

// Expected colours are PC numbers, so the codes are converted: 91 is ANSI 8+1 and becomes 8+4 =
// 12, and 104 is 8+4 and becomes 8+1 = 9. In Rgb the 44 follows the three colour components and
// must count as a code of its own, giving background 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureParserSgr,
    ::testing::Values(
        SgrCase{"Plain", "X", kDefaultColour, kDefaultColour, false},
        SgrCase{"Red", "\033[31mX", 4, kDefaultColour, false},
        SgrCase{"RedOnGrey", "\033[31;47mX", 4, 7, false},
        SgrCase{"TwoSequences", "\033[34m\033[41mX", 1, 4, false},
        SgrCase{"BrightCodes", "\033[91;104mX", 12, 9, false},
        SgrCase{"BrightWhiteOnDarkGrey", "\033[97m\033[100mX", 15, 8, false},
        SgrCase{"DefaultText", "\033[31;47m\033[39mX", kDefaultColour, 7, false},
        SgrCase{"DefaultBackground", "\033[31;47m\033[49mX", 4, kDefaultColour, false},
        SgrCase{"ResetAfterAll", "\033[1;32;44m\033[0mX", kDefaultColour, kDefaultColour, false},
        SgrCase{"BoldKept", "\033[1m\033[36mX", 3, kDefaultColour, true},
        SgrCase{"EmptyResets", "\033[31;47m\033[mX", kDefaultColour, kDefaultColour, false},
        SgrCase{"Indexed16", "\033[38;5;9;48;5;3mX", 12, 6, false},
        SgrCase{"Indexed256", "\033[38;5;200mX", kOtherColour, kDefaultColour, false},
        SgrCase{"Rgb", "\033[38;2;1;2;100;44mX", kOtherColour, 1, false},
        // The VGA values of PC colours, exact or as the 256-colour palette's nearest entries.
        SgrCase{"RgbVga", "\033[38;2;170;85;0;48;2;85;85;255mX", 6, 9, false},
        SgrCase{"Indexed256Vga", "\033[38;5;130;48;5;248mX", 6, 7, false},
        SgrCase{"Indexed256Grey", "\033[38;5;240;48;5;19mX", 8, 1, false},
        SgrCase{"Reverse", "\033[7;31;47mX", 7, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureParser, PlacesUtf8AndKeepsColoursAcrossCells) {
  // The three glyphs take three bytes, three bytes and two bytes but one cell each, which puts z
  // in column 4. The third row has no text in the capture.
  const Screen screen =
      parse_capture("a\033[30;47m\xE2\x94\x80\xE2\x97\x99\xC3\xA9\033[0mz\nrow", 6, 3);
  EXPECT_EQ(screen.row(0), "a─◙éz ");
  EXPECT_EQ(screen.at(1, 0).fg, 0);
  EXPECT_EQ(screen.at(3, 0).bg, 7);
  EXPECT_EQ(screen.at(4, 0).bg, kDefaultColour);
  EXPECT_EQ(screen.row(1), "row   ");
  EXPECT_TRUE(screen.row_is_blank(2));
  // Positions count cells: the match starts at byte 4 of the row but in column 2.
  EXPECT_EQ(screen.find("◙é"), (Point{2, 0}));
  EXPECT_EQ(screen.find("ow"), (Point{1, 1}));
  EXPECT_FALSE(screen.find("zr").has_value());
  // Only columns 4 and 5 are left of a row six cells wide, so ten requested cells yield two.
  EXPECT_EQ(screen.text(4, 0, 10), "z ");
}

TEST(CaptureParser, ClipsRowsAndColumnsBeyondTheScreen) {
  const Screen screen = parse_capture("abcdef\nxy\nlost\n", 4, 2);
  EXPECT_EQ(screen.row(0), "abcd");
  EXPECT_EQ(screen.row(1), "xy  ");
}

TEST(CaptureParser, FlatTextJoinsRowsAndDropsFrames) {
  // The first row fills all 13 columns. The frame bars and the blanks around them must shrink to
  // one blank between the rows and to none at either end.
  const Screen screen = parse_capture(
      "\xE2\x94\x82 An error  \xE2\x94\x82\n\xE2\x94\x82 occurred.\xE2\x94\x82", 13, 2);
  EXPECT_EQ(screen.flat_text(0, 1), "An error occurred.");
}

TEST(CaptureParser, DumpShowsRowsAndCursor) {
  Screen screen = parse_capture("hi\n", 3, 2);
  // The capture text carries no cursor, so it is set by hand.
  screen.cursor = {1, 1, true};
  const std::string dump = screen.dump();
  EXPECT_NE(dump.find(" 0 |hi |"), std::string::npos) << dump;
  EXPECT_NE(dump.find("cursor 1,1 visible"), std::string::npos) << dump;
}

}  // namespace
}  // namespace bootduet::e2e
