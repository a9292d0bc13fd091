#include "terminal/ansi_writer.h"

#include <gtest/gtest.h>

namespace bootduet::terminal {
namespace {

constexpr TerminalCaps kXterm{true, ColourDepth::Sixteen, CursorStyle::Decscusr};
constexpr forms::Attr kGrey{7, 0};
constexpr forms::Cursor kHidden{};

forms::Cursor at(int x, int y, forms::CursorShape shape = forms::CursorShape::Underline) {
  return forms::Cursor{x, y, true, shape};
}

forms::CellGrid grid(int w, int h, std::string_view rows = "", forms::Attr attr = kGrey) {
  forms::CellGrid g(w, h, forms::Cell{' ', attr});
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    g.put(i % w, i / w, forms::Cell{static_cast<unsigned char>(rows[i]), attr});
  }
  return g;
}

TEST(AnsiWriter, ColourNumbersSwapRedAndBlue) {
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) {
    EXPECT_EQ(ansi_colour(pc), expected[pc]);
    EXPECT_EQ(ansi_colour(pc + 8), expected[pc]);
  }
}

TEST(AnsiWriter, FirstFrameStatesEverything) {
  AnsiWriter w(kXterm);
  EXPECT_EQ(w.frame(grid(3, 2, "abcdef"), kHidden), "\x1b[H\x1b[0;37;40mabc\n\rdef\x1b[?25l");
  EXPECT_EQ(w.frame(grid(3, 2, "abcdef"), kHidden), "");  // nothing changed, nothing sent
}

// Where the terminal's cursor stands after a frame: the cursor shown, or with it hidden, the
// cell after the last one written (the last column once a row was written to its end).
TEST(AnsiWriter, TheRestingCursorIsWhereTheLastBytesLeftIt) {
  AnsiWriter w(kXterm);
  forms::CellGrid g = grid(6, 3, "abcdefghijklmnopqr");
  w.frame(g, forms::Cursor{2, 1, true});
  EXPECT_EQ(w.resting_cursor(), (forms::Cursor{2, 1, true}));
  g.put(3, 2, forms::Cell{'X', kGrey});
  w.frame(g, kHidden);
  EXPECT_EQ(w.resting_cursor().x, 4);
  EXPECT_EQ(w.resting_cursor().y, 2);
  g.put(5, 0, forms::Cell{'Y', kGrey});
  w.frame(g, kHidden);
  EXPECT_EQ(w.resting_cursor().x, 5);
  EXPECT_EQ(w.resting_cursor().y, 0);
}

TEST(AnsiWriter, OneChangedCellCostsOneMoveAndOneGlyph) {
  AnsiWriter w(kXterm);
  forms::CellGrid g = grid(4, 2, "abcdefgh");
  w.frame(g, at(2, 1));
  g.put(2, 1, forms::Cell{'x', kGrey});
  // Typed at the cursor: the glyph itself moves the cursor on to where the frame wants it.
  EXPECT_EQ(w.frame(g, at(3, 1)), "x");
  g.put(1, 0, forms::Cell{'y', kGrey});
  // Up one, back two; then down one, and over the next cell by writing it again.
  EXPECT_EQ(w.frame(g, at(3, 1)), "\x1b[A\b\by\nx");
  g.put(0, 0, forms::Cell{0xC4, kGrey});
  EXPECT_EQ(w.frame(g, at(3, 1)), "\x1b[H\u2500\nfx");  // glyphs in UTF-8
}

TEST(AnsiWriter, CursorMovesTakeTheShortestForm) {
  AnsiWriter w(kXterm);
  const forms::CellGrid g = grid(20, 5);
  w.frame(g, at(10, 2));
  EXPECT_EQ(w.frame(g, at(11, 2)), " ");  // the cell between written again
  EXPECT_EQ(w.frame(g, at(20 - 1, 2)), "\x1b[8C");
  EXPECT_EQ(w.frame(g, at(17, 2)), "\b\b");
  EXPECT_EQ(w.frame(g, at(10, 2)), "\x1b[7D");
  EXPECT_EQ(w.frame(g, at(0, 2)), "\r");
  EXPECT_EQ(w.frame(g, at(0, 3)), "\n");
  EXPECT_EQ(w.frame(g, at(0, 0)), "\x1b[H");
  EXPECT_EQ(w.frame(g, at(15, 1)), "\n\x1b[15C");
  EXPECT_EQ(w.frame(g, at(3, 4)), "\x1b[5;4H");
  EXPECT_EQ(w.frame(g, at(12, 4)), "\x1b[9C");
  EXPECT_EQ(w.frame(g, at(2, 3)), "\x1b[4;3H");
  EXPECT_EQ(w.frame(g, at(0, 4)), "\n\r");
  EXPECT_EQ(w.frame(g, at(0, 4)), "");
}

TEST(AnsiWriter, CursorShapeAndVisibilityOnlyWhenTheyChange) {
  AnsiWriter w(kXterm);
  const forms::CellGrid g = grid(2, 1, "ab");
  EXPECT_EQ(w.frame(g, at(0, 0)), "\x1b[H\x1b[0;37;40mab\r\x1b[3 q\x1b[?25h");
  EXPECT_EQ(w.frame(g, at(0, 0, forms::CursorShape::Block)), "\x1b[1 q");
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[?25l");
  EXPECT_EQ(w.frame(g, at(1, 0, forms::CursorShape::Block)), "a\x1b[?25h");
  EXPECT_EQ(w.frame(g, at(5, 5)), "\x1b[?25l");  // outside the screen: hidden
}

TEST(AnsiWriter, AttributesOnlyWhenTheyChangeAndOnlyTheHalfThatChanged) {
  AnsiWriter w(kXterm);
  forms::CellGrid g = grid(4, 1, "abcd");
  w.frame(g, kHidden);
  g.put(0, 0, forms::Cell{'a', {15, 1}});   // white on blue
  g.put(1, 0, forms::Cell{'b', {14, 1}});   // yellow on blue
  g.put(2, 0, forms::Cell{'c', {14, 12}});  // yellow on light red
  EXPECT_EQ(w.frame(g, kHidden), "\r\x1b[97;44ma\x1b[93mb\x1b[101mc");
  g.put(3, 0, forms::Cell{'d', {0, 7}});
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[30;47md");
}

TEST(AnsiWriter, ShortGapsAreRewrittenLongOnesSkipped) {
  AnsiWriter w(kXterm);
  forms::CellGrid g = grid(12, 1, "abcdefghijkl");
  w.frame(g, kHidden);
  g.put(0, 0, forms::Cell{'A', kGrey});
  g.put(2, 0, forms::Cell{'C', kGrey});
  g.put(10, 0, forms::Cell{'K', kGrey});
  EXPECT_EQ(w.frame(g, kHidden), "\rAbC\x1b[7CK");
}

TEST(AnsiWriter, ResizeAndInvalidateRepaintEverything) {
  AnsiWriter w(kXterm);
  w.frame(grid(2, 1, "ab"), at(1, 0));
  EXPECT_EQ(w.frame(grid(3, 1, "abc"), at(1, 0)), "\x1b[H\x1b[0;37;40mabc\r\x1b[C");
  w.invalidate();
  EXPECT_EQ(w.frame(grid(3, 1, "abc"), at(1, 0)),
            "\x1b[H\x1b[0;37;40mabc\r\x1b[C\x1b[3 q\x1b[?25h");
}

TEST(AnsiWriter, EightColoursUseBoldAndDarkBackgrounds) {
  AnsiWriter w({true, ColourDepth::Eight, CursorStyle::None});
  forms::CellGrid g(3, 1);
  g.put(0, 0, forms::Cell{'a', {14, 12}});
  g.put(1, 0, forms::Cell{'b', {6, 4}});
  g.put(2, 0, forms::Cell{'c', {6, 1}});
  EXPECT_EQ(w.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[H\x1b[0;1;33;41ma\x1b[22mb\x1b[44mc\r\x1b[?25h");
}

// Dark text on a bright background whose dark twin is dark too would be unreadable: it turns
// bright white (bold). Light twins keep their text.
TEST(AnsiWriter, EightColoursKeepDarkTextOffDarkTwins) {
  AnsiWriter w({true, ColourDepth::Eight, CursorStyle::None});
  forms::CellGrid g(4, 1);
  g.put(0, 0, forms::Cell{'a', {0, 9}});   // black on light blue: white on blue
  g.put(1, 0, forms::Cell{'b', {4, 13}});  // red on light magenta: white on magenta
  g.put(2, 0, forms::Cell{'c', {0, 11}});  // black on light cyan: black on cyan
  g.put(3, 0, forms::Cell{'d', {0, 1}});   // the program's own dark pair is left as it is
  EXPECT_EQ(w.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[H\x1b[0;1;37;44ma\x1b[45mb\x1b[22;30;46mc\x1b[44md\r\x1b[?25h");
}

// With 256 or direct colours the PC colours are their VGA values: the nearest entries of the
// 256-colour cube and grey ramp, or the values themselves.
TEST(AnsiWriter, ManyColoursShowTheVgaValues) {
  forms::CellGrid g(3, 1);
  g.put(0, 0, forms::Cell{'a', {7, 0}});
  g.put(1, 0, forms::Cell{'b', {9, 6}});
  g.put(2, 0, forms::Cell{'c', {15, 8}});
  AnsiWriter indexed({true, ColourDepth::Indexed256, CursorStyle::None});
  EXPECT_EQ(indexed.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[H\x1b[0;38;5;248;48;5;16ma\x1b[38;5;63;48;5;130mb"
            "\x1b[38;5;231;48;5;240mc\r\x1b[?25h");
  AnsiWriter direct({true, ColourDepth::Direct, CursorStyle::None});
  EXPECT_EQ(direct.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[H\x1b[0;38;2;170;170;170;48;2;0;0;0ma\x1b[38;2;85;85;255;48;2;170;85;0mb"
            "\x1b[38;2;255;255;255;48;2;85;85;85mc\r\x1b[?25h");
  // Only the half that changed is sent.
  g.put(1, 0, forms::Cell{'b', {7, 6}});
  EXPECT_EQ(indexed.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[C\x1b[38;5;248;48;5;130mb\r");
}

// The menu bar (black on grey), an access letter on it (white on grey), the chosen item (grey on
// black) and its access letter (white on black): reverse, reverse bold, plain, bold; a second
// cell that looks like the one before sends nothing. Underline stands in for what is missing.
TEST(AnsiWriter, WithoutColoursHighlightsAreReverseBoldOrUnderline) {
  forms::CellGrid g(5, 1);
  g.put(0, 0, forms::Cell{'a', {0, 7}});
  g.put(1, 0, forms::Cell{'b', {15, 7}});
  g.put(2, 0, forms::Cell{'c', {7, 0}});
  g.put(3, 0, forms::Cell{'d', {15, 0}});
  g.put(4, 0, forms::Cell{'e', {1, 7}});  // coloured text on grey (an access letter) stands out too
  TerminalCaps caps{true, ColourDepth::None, CursorStyle::None};
  caps.sequences.reverse = caps.sequences.bold = caps.sequences.underline = true;
  EXPECT_EQ(AnsiWriter(caps).frame(g, kHidden),
            "\x1b[H\x1b[0;7ma\x1b[0;7;1mb\x1b[0mc\x1b[0;1md\x1b[0;7;1me\x1b[?25l");
  caps.sequences.bold = false;
  EXPECT_EQ(AnsiWriter(caps).frame(g, kHidden),
            "\x1b[H\x1b[0;7ma\x1b[0;7;4mb\x1b[0mc\x1b[0;4md\x1b[0;7;4me\x1b[?25l");
  caps.sequences = {};
  EXPECT_EQ(AnsiWriter(caps).frame(g, kHidden), "\x1b[H\x1b[0mabcde\x1b[?25l");
}

TEST(AnsiWriter, AsciiStandInsWithoutUtf8) {
  AnsiWriter w({false, ColourDepth::Sixteen, CursorStyle::Decscusr});
  forms::CellGrid g(4, 1);
  g.put_text(0, 0, "\xC9\xCD\xBB\x0A", kGrey);
  EXPECT_EQ(w.frame(g, kHidden), "\x1b[H\x1b[0;37;40m+=+#\x1b[?25l");
}

TEST(AnsiWriter, LinuxConsoleCursorShape) {
  AnsiWriter w({true, ColourDepth::Sixteen, CursorStyle::LinuxConsole});
  const forms::CellGrid g = grid(1, 1, "a");
  EXPECT_EQ(w.frame(g, at(0, 0, forms::CursorShape::Block)),
            "\x1b[H\x1b[0;37;40ma\r\x1b[?6c\x1b[?25h");
}

TEST(AnsiWriter, TypingOnAFullScreenStaysSmall) {
  AnsiWriter w(kXterm);
  forms::CellGrid g(80, 25, forms::Cell{' ', {0, 3}});
  for (int y = 0; y < 25; ++y) g.put_text(0, y, std::string(80, char('a' + y % 26)), {15, 1});
  w.frame(g, at(40, 12));
  g.put(40, 12, forms::Cell{'Z', {15, 1}});
  EXPECT_EQ(w.frame(g, at(41, 12)), "Z");
  g.put(10, 3, forms::Cell{'Y', {15, 1}});
  EXPECT_EQ(w.frame(g, at(41, 12)), "\x1b[4;11HY\x1b[13;42H");
  EXPECT_LE(w.frame(g, at(41, 13)).size(), 10u);
}

// Caps with the sequences of a terminfo entry.
TerminalCaps with(TerminfoFeatures sequences) {
  TerminalCaps caps = kXterm;
  caps.sequences = sequences;
  return caps;
}

const TerminfoFeatures kAll{true, true, true, true, true};  // xterm's entry
const TerminfoFeatures kLinux{true, true, false, true, false};
const TerminfoFeatures kRepeatOnly{false, true, true, false, false};  // ech without bce

TEST(AnsiWriter, BlankRunsAndRepeatsByTheCheapestSequenceTheTerminalHas) {
  // "ab", then blanks to the row's end; a row of one line glyph, which REP never repeats, as
  // it is no ASCII character; blanks between two letters.
  forms::CellGrid g = grid(30, 3, "ab");
  g.put_text(0, 1, std::string(30, '\xCD'), {15, 1});
  g.put_text(0, 2, "x", kGrey);
  g.put_text(29, 2, "y", kGrey);
  struct Case {
    const char* what;
    TerminfoFeatures sequences;
    std::string expected;
  };
  const std::string line = "\u2550";
  std::string plain_line;
  for (int i = 0; i < 30; ++i) plain_line += line;
  const Case cases[] = {
      {"xterm: EL to the row's end, REP", kAll,
       "\x1b[H\x1b[0;37;40mab\x1b[K\n\r\x1b[97;44m" + plain_line + "\n\r\x1b[37;40mx \x1b[27by"},
      {"linux console: EL and ECH, no REP", kLinux,
       "\x1b[H\x1b[0;37;40mab\x1b[K\n\r\x1b[97;44m" + plain_line + "\n\r\x1b[37;40mx\x1b[28X" +
           "\x1b[28Cy"},
      {"no bce: nothing erased, REP still", kRepeatOnly,
       "\x1b[H\x1b[0;37;40mab \x1b[27b\n\r\x1b[97;44m" + plain_line + "\n\r\x1b[37;40mx \x1b[27by"},
      {"no entry: the plain cells",
       {},
       "\x1b[H\x1b[0;37;40mab" + std::string(28, ' ') + "\n\r\x1b[97;44m" + plain_line +
           "\n\r\x1b[37;40mx" + std::string(28, ' ') + "y"},
  };
  for (const Case& c : cases) {
    AnsiWriter w(with(c.sequences));
    EXPECT_EQ(w.frame(g, kHidden), c.expected + "\x1b[?25l") << c.what;
  }
}

TEST(AnsiWriter, ErasingInsideARowLeavesTheCursorAndMovesOn) {
  AnsiWriter w(with(kLinux));
  std::string letters;
  for (int i = 0; i < 40; ++i) letters += static_cast<char>('a' + i % 26);
  forms::CellGrid g = grid(40, 1, letters);
  w.frame(g, kHidden);
  g.put_text(2, 0, std::string(20, ' '), kGrey);
  g.put(22, 0, forms::Cell{'M', kGrey});
  EXPECT_EQ(w.frame(g, kHidden), "\r\x1b[2C\x1b[20X\x1b[20CM");
  // Erased cells count as shown: nothing is sent for them again.
  EXPECT_EQ(w.frame(g, kHidden), "");
}

// A framed box of 12 x 6 showing four lines from `first`, with its scroll bar's thumb at
// `thumb` in the right frame column.
forms::CellGrid box(int first, int thumb) {
  forms::CellGrid g(12, 6, forms::Cell{' ', kGrey});
  g.put_text(0, 0, "+----------+", kGrey);
  g.put_text(0, 5, "+----------+", kGrey);
  for (int row = 1; row <= 4; ++row) {
    std::string text = "|";
    for (int k = 0; k < 10; ++k) text += static_cast<char>('A' + ((first + row) * 3 + k) % 26);
    text += row == thumb ? '#' : '|';
    g.put_text(0, row, text, kGrey);
  }
  return g;
}

TEST(AnsiWriter, ABoxScrollsByAScrollRegionAndRepairsWhatStillDiffers) {
  struct Case {
    const char* what;
    TerminfoFeatures sequences;
    int from, to;  // first line shown before and after
    std::string scroll;
  };
  const Case cases[] = {
      {"up by CSI S", kAll, 0, 1, "\x1b[2;5r\x1b[S\x1b[r"},
      {"down by CSI T", kAll, 1, 0, "\x1b[2;5r\x1b[T\x1b[r"},
      {"up by a line feed at the bottom", kLinux, 0, 1, "\x1b[2;5r\x1b[5H\n\x1b[r"},
      {"down by a reverse index at the top", kLinux, 1, 0, "\x1b[2;5r\x1b[2H\x1bM\x1b[r"},
  };
  for (const Case& c : cases) {
    AnsiWriter w(with(c.sequences));
    w.frame(box(c.from, 1 + c.from), kHidden);
    const forms::CellGrid next = box(c.to, 1 + c.to);
    const std::string bytes = w.frame(next, kHidden);
    EXPECT_TRUE(bytes.starts_with(c.scroll)) << c.what << ": " << bytes;
    // The repair: the thumb's two cells and the line that came into view, nothing else.
    const int exposed = c.to > c.from ? 4 : 1;
    EXPECT_NE(bytes.find(next.row_text(exposed)), std::string::npos) << c.what;
    EXPECT_LT(bytes.size(), c.scroll.size() + 12 + 16) << c.what << ": " << bytes;
    EXPECT_EQ(w.shown(), next) << c.what;
  }
}

TEST(AnsiWriter, NoScrollRegionWithoutCsrOrWhenRepaintingIsCheaper) {
  AnsiWriter plain(kXterm);
  plain.frame(box(0, 1), kHidden);
  EXPECT_EQ(plain.frame(box(1, 2), kHidden).find("\x1b[2;5r"), std::string::npos);

  // The left of the rows moved up, the right stayed: a region would move the right too, and
  // repairing it costs more than repainting the left.
  const auto screen = [](int first) {
    forms::CellGrid g(40, 6, forms::Cell{' ', kGrey});
    for (int y = 1; y <= 4; ++y) {
      g.put_text(0, y, std::string(25, static_cast<char>('a' + first + y)), kGrey);
      std::string right;
      for (int k = 0; k < 15; ++k) right += static_cast<char>('A' + (y * 5 + k) % 26);
      g.put_text(25, y, right, kGrey);
    }
    return g;
  };
  AnsiWriter w(with(kAll));
  w.frame(screen(0), kHidden);
  const forms::CellGrid moved = screen(1);
  const std::string bytes = w.frame(moved, kHidden);
  EXPECT_EQ(bytes.find("\x1b[2;"), std::string::npos) << bytes;
  EXPECT_EQ(w.shown(), moved);
}

}  // namespace
}  // namespace bootduet::terminal
