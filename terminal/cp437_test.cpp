#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace bootduet::terminal {
namespace {

TEST(Cp437, EveryByteButNulRoundTripsThroughUnicode) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const char32_t glyph = cp437_to_unicode(byte);
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph used twice, byte " << b;
    EXPECT_EQ(unicode_to_cp437(glyph), byte) << "byte " << b;
  }
  EXPECT_EQ(cp437_to_unicode(0x00), U' ');
  EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
}

TEST(Cp437, KnownGlyphsAsUtf8) {
  const std::pair<unsigned char, std::string_view> cases[] = {
      {'A', "A"},       {0x00, " "},      {0x01, "\u263A"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
      {0x1A, "\u2192"}, {0x7F, "\u2302"}, {0x82, "\u00E9"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
      {0xCD, "\u2550"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& [byte, utf8] : cases) EXPECT_EQ(cp437_to_utf8(byte), utf8) << int(byte);
}

TEST(Cp437, LookAlikesAndStrangersInReverse) {
  EXPECT_EQ(unicode_to_cp437(U'\u03B2'), 0xE1);  // beta as sharp s
  EXPECT_EQ(unicode_to_cp437(U'\u03BC'), 0xE6);
  EXPECT_EQ(unicode_to_cp437(U'\u2126'), 0xEA);
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), std::nullopt);  // the euro came after the PC
  EXPECT_EQ(unicode_to_cp437(U'\U0001F600'), std::nullopt);
}

TEST(Cp437, AsciiStandInsArePrintableAndLookAlike) {
  for (int b = 0; b < 256; ++b) {
    const char c = cp437_to_ascii(static_cast<unsigned char>(b));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, b);
    }
  }
  const std::string_view box = "\xC9\xCD\xBB\xBA\xC4\xB3\xDA\xD9\x82\x8E\xB1";
  std::string shown;
  for (const char b : box) shown += cp437_to_ascii(static_cast<unsigned char>(b));
  EXPECT_EQ(shown, "+=+|-|++eA%");
}

// Glyphs the forms draw in neighbouring cells, along a row or down a column, must stay apart
// as stand-ins, or the picture loses what they mean (a thumb on its trough, an arrow at the end
// of a bar, a corner on its line, the title bar's buttons).
TEST(Cp437, NeighbouringGlyphsOfTheFormsKeepDistinctStandIns) {
  enum : unsigned char {
    kHorizontal = 0xC4,
    kVertical = 0xB3,
    kTopLeft = 0xDA,
    kTopRight = 0xBF,
    kBottomLeft = 0xC0,
    kBottomRight = 0xD9,
    kTeeRight = 0xC3,
    kTeeLeft = 0xB4,
    kDoubleHorizontal = 0xCD,
    kDoubleVertical = 0xBA,
    kDoubleTopLeft = 0xC9,
    kDoubleTopRight = 0xBB,
    kDoubleBottomLeft = 0xC8,
    kDoubleBottomRight = 0xBC,
    kPointerRight = 0x10,
    kPointerLeft = 0x11,
    kArrowUp = 0x18,
    kArrowDown = 0x19,
    kArrowRight = 0x1A,
    kArrowLeft = 0x1B,
    kControlMenu = 0xF0,
    kTrough = 0xB0,
    kThumb = 0xDB,
  };
  const std::pair<unsigned char, unsigned char> neighbours[] = {
      // scroll bars: arrow, trough, thumb, trough, arrow
      {kArrowUp, kTrough},
      {kArrowUp, kThumb},
      {kTrough, kThumb},
      {kThumb, kArrowDown},
      {kTrough, kArrowDown},
      {kArrowLeft, kTrough},
      {kArrowLeft, kThumb},
      {kThumb, kArrowRight},
      {kTrough, kArrowRight},
      {kArrowUp, kArrowDown},
      {kArrowLeft, kArrowRight},
      // a bar against the frame it ends on
      {kTopRight, kArrowUp},
      {kVertical, kTrough},
      {kVertical, kThumb},
      {kHorizontal, kTrough},
      {kHorizontal, kThumb},
      {kBottomRight, kArrowRight},
      // single and double frames, menu separators
      {kTopLeft, kHorizontal},
      {kHorizontal, kTopRight},
      {kBottomLeft, kHorizontal},
      {kHorizontal, kBottomRight},
      {kTopLeft, kVertical},
      {kBottomLeft, kVertical},
      {kTopRight, kVertical},
      {kBottomRight, kVertical},
      {kTeeRight, kHorizontal},
      {kHorizontal, kTeeLeft},
      {kTeeRight, kVertical},
      {kDoubleTopLeft, kDoubleHorizontal},
      {kDoubleHorizontal, kDoubleTopRight},
      {kDoubleBottomLeft, kDoubleHorizontal},
      {kDoubleHorizontal, kDoubleBottomRight},
      {kDoubleTopLeft, kDoubleVertical},
      {kDoubleBottomLeft, kDoubleVertical},
      {kHorizontal, kDoubleHorizontal},
      // the title bar's buttons [=] [v] [^] on the frame, and a default button's pointers
      {'[', kControlMenu},
      {kControlMenu, ']'},
      {'[', kArrowDown},
      {kArrowDown, ']'},
      {'[', kArrowUp},
      {kArrowUp, ']'},
      {kHorizontal, '['},
      {']', kHorizontal},
      {kDoubleHorizontal, '['},
      {']', kDoubleHorizontal},
      {kPointerRight, kPointerLeft},
      {kPointerRight, ' '},
      {' ', kPointerLeft},
  };
  for (const auto& [a, b] : neighbours) {
    EXPECT_NE(cp437_to_ascii(a), cp437_to_ascii(b))
        << "0x" << std::hex << int(a) << " and 0x" << int(b) << " both show as "
        << cp437_to_ascii(a);
  }
}

}  // namespace
}  // namespace bootduet::terminal
