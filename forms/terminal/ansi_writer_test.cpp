/*
 * Pins down the exact bytes of each frame, so a longer but equivalent output fails too. The writer
 * carries its memory from frame to frame, which makes the order of calls within a test matter: a
 * frame whose result is ignored is there to set the starting picture, cursor and colours for the
 * next.
 */
#include "forms/terminal/ansi_writer.h"

#include <gtest/gtest.h>

namespace bootduet::forms {
namespace {

constexpr TerminalCaps kXterm{true, ColourDepth::Sixteen, CursorStyle::Decscusr};
constexpr Attr kGrey{7, 0};
constexpr Cursor kHidden{};

Cursor at(int x, int y, CursorShape shape = CursorShape::Underline) {
  return Cursor{x, y, true, shape};
}

// Fills cells row by row from one string: with w = 3, byte 4 of "abcdef" ('e') lands in column 1
// of row 1. Cells past the string's end stay blank.
CellGrid grid(int w, int h, std::string_view rows = "", Attr attr = kGrey) {
  CellGrid g(w, h, Cell{' ', attr});
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    g.put(i % w, i / w, Cell{static_cast<unsigned char>(rows[i]), attr});
  }
  return g;
}

TEST(AnsiWriter, ColourNumbersSwapRedAndBlue) {
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) {
    EXPECT_EQ(ansi_colour(pc), expected[pc]);
    // The bright twins give the same number; brightness goes into the code's base (90 or 100) or
    // into bold.
    EXPECT_EQ(ansi_colour(pc + 8), expected[pc]);
  }
}

TEST(AnsiWriter, FirstFrameStatesEverything) {
  AnsiWriter w(kXterm);
  // Filling the last column leaves the column unknown, so row 2 is reached by an absolute move.
  EXPECT_EQ(w.frame(grid(3, 2, "abcdef"), kHidden), "\x1b[H\x1b[0;37;40mabc\x1b[2Hdef\x1b[?25l");
  EXPECT_EQ(w.frame(grid(3, 2, "abcdef"), kHidden), "");  // nothing changed, nothing sent
}

TEST(AnsiWriter, OneChangedCellCostsOneMoveAndOneGlyph) {
  AnsiWriter w(kXterm);
  CellGrid g = grid(4, 2, "abcdefgh");
  w.frame(g, at(2, 1));
  g.put(2, 1, Cell{'x', kGrey});
  // Typed at the cursor: the glyph itself moves the cursor on to where the frame wants it.
  EXPECT_EQ(w.frame(g, at(3, 1)), "x");
  g.put(1, 0, Cell{'y', kGrey});
  EXPECT_EQ(w.frame(g, at(3, 1)), "\x1b[1;2Hy\x1b[2;4H");
  g.put(0, 0, Cell{0xC4, kGrey});
  EXPECT_EQ(w.frame(g, at(3, 1)), "\x1b[H\u2500\x1b[2;4H");  // glyphs in UTF-8
}

TEST(AnsiWriter, CursorMovesTakeTheShortestForm) {
  AnsiWriter w(kXterm);
  const CellGrid g = grid(20, 5);
  w.frame(g, at(10, 2));
  EXPECT_EQ(w.frame(g, at(11, 2)), "\x1b[C");
  EXPECT_EQ(w.frame(g, at(15, 2)), "\x1b[4C");
  EXPECT_EQ(w.frame(g, at(13, 2)), "\x1b[2D");
  // `CSI 13D` takes 5 bytes and `CSI 3H` takes 4; the carriage return takes one.
  EXPECT_EQ(w.frame(g, at(0, 2)), "\r");
  EXPECT_EQ(w.frame(g, at(0, 3)), "\x1b[B");
  // Here the absolute form wins, 3 bytes against 4 for `CSI 3A`.
  EXPECT_EQ(w.frame(g, at(0, 0)), "\x1b[H");
  EXPECT_EQ(w.frame(g, at(9, 4)), "\x1b[5;10H");
  EXPECT_EQ(w.frame(g, at(9, 4)), "");
}

TEST(AnsiWriter, CursorShapeAndVisibilityOnlyWhenTheyChange) {
  AnsiWriter w(kXterm);
  const CellGrid g = grid(2, 1, "ab");
  EXPECT_EQ(w.frame(g, at(0, 0)), "\x1b[H\x1b[0;37;40mab\x1b[H\x1b[3 q\x1b[?25h");
  EXPECT_EQ(w.frame(g, at(0, 0, CursorShape::Block)), "\x1b[1 q");
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[?25l");
  // Hiding left the cursor in column 0, so one step right is enough, and the block shape is still
  // in force.
  EXPECT_EQ(w.frame(g, at(1, 0, CursorShape::Block)), "\x1b[C\x1b[?25h");
  EXPECT_EQ(w.frame(g, at(5, 5)), "\x1b[?25l");  // outside the screen: hidden
}

TEST(AnsiWriter, AttributesOnlyWhenTheyChangeAndOnlyTheHalfThatChanged) {
  AnsiWriter w(kXterm);
  CellGrid g = grid(4, 1, "abcd");
  w.frame(g, kHidden);
  g.put(0, 0, Cell{'a', {15, 1}});   // white on blue
  g.put(1, 0, Cell{'b', {14, 1}});   // yellow on blue
  g.put(2, 0, Cell{'c', {14, 12}});  // yellow on light red
  // Foreground 14 has low bits 6, ANSI 3, giving 93; background 12 has low bits 4, ANSI 1, giving
  // 101.
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[H\x1b[97;44ma\x1b[93mb\x1b[101mc");
  g.put(3, 0, Cell{'d', {0, 7}});
  // No move is needed: writing 'c' left the cursor on column 3.
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[30;47md");
}

TEST(AnsiWriter, ShortGapsAreRewrittenLongOnesSkipped) {
  AnsiWriter w(kXterm);
  CellGrid g = grid(12, 1, "abcdefghijkl");
  w.frame(g, kHidden);
  g.put(0, 0, Cell{'A', kGrey});
  g.put(2, 0, Cell{'C', kGrey});
  g.put(10, 0, Cell{'K', kGrey});
  // The single 'b' is written again, while the seven cells from 'd' to 'j' are jumped over.
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[HAbC\x1b[7CK");
}

TEST(AnsiWriter, ResizeAndInvalidateRepaintEverything) {
  AnsiWriter w(kXterm);
  w.frame(grid(2, 1, "ab"), at(1, 0));
  // A new size restates cells and colours but not the cursor's shape or visibility; only
  // invalidate() forgets those, as the next check shows.
  EXPECT_EQ(w.frame(grid(3, 1, "abc"), at(1, 0)), "\x1b[H\x1b[0;37;40mabc\x1b[1;2H");
  w.invalidate();
  EXPECT_EQ(w.frame(grid(3, 1, "abc"), at(1, 0)),
            "\x1b[H\x1b[0;37;40mabc\x1b[1;2H\x1b[3 q\x1b[?25h");
}

TEST(AnsiWriter, EightColoursUseBoldAndDarkBackgrounds) {
  AnsiWriter w({true, ColourDepth::Eight, CursorStyle::None});
  CellGrid g(3, 1);
  g.put(0, 0, Cell{'a', {14, 12}});
  g.put(1, 0, Cell{'b', {6, 4}});
  g.put(2, 0, Cell{'c', {6, 1}});
  // Background 12 is darkened to 4, so 'b' differs from 'a' only in losing bold (22). With
  // CursorStyle::None the block shape sends nothing.
  EXPECT_EQ(w.frame(g, at(0, 0, CursorShape::Block)),
            "\x1b[H\x1b[0;1;33;41ma\x1b[22mb\x1b[44mc\x1b[H\x1b[?25h");
}

TEST(AnsiWriter, AsciiStandInsWithoutUtf8) {
  AnsiWriter w({false, ColourDepth::Sixteen, CursorStyle::Decscusr});
  CellGrid g(4, 1);
  g.put_text(0, 0, "\xC9\xCD\xBB\x0A", kGrey);
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[H\x1b[0;37;40m+=+#\x1b[?25l");
}

TEST(AnsiWriter, LinuxConsoleCursorShape) {
  AnsiWriter w({true, ColourDepth::Sixteen, CursorStyle::LinuxConsole});
  const CellGrid g = grid(1, 1, "a");
  EXPECT_EQ(w.frame(g, at(0, 0, CursorShape::Block)),
            "\x1b[H\x1b[0;37;40ma\x1b[H\x1b[?6c\x1b[?25h");
}

TEST(AnsiWriter, TypingOnAFullScreenStaysSmall) {
  AnsiWriter w(kXterm);
  CellGrid g(80, 25, Cell{' ', {0, 3}});
  for (int y = 0; y < 25; ++y) g.put_text(0, y, std::string(80, char('a' + y % 26)), {15, 1});
  w.frame(g, at(40, 12));
  g.put(40, 12, Cell{'Z', {15, 1}});
  EXPECT_EQ(w.frame(g, at(41, 12)), "Z");
  g.put(10, 3, Cell{'Y', {15, 1}});
  EXPECT_EQ(w.frame(g, at(41, 12)), "\x1b[4;11HY\x1b[13;42H");
  // One row down in the same column takes `CSI B`, 3 bytes, well inside the limit.
  EXPECT_LE(w.frame(g, at(41, 13)).size(), 10u);
}

}  // namespace
}  // namespace bootduet::forms
