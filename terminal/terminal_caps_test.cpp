#include "terminal/terminal_caps.h"

#include <gtest/gtest.h>

namespace bootduet::terminal {
namespace {

TEST(TerminalCaps, LocaleDecidesUtf8FirstSetWins) {
  EXPECT_TRUE(caps_from({"", "", "en_US.UTF-8", "xterm", ""}).utf8);
  EXPECT_TRUE(caps_from({"", "C.utf8", "", "xterm", ""}).utf8);
  EXPECT_FALSE(caps_from({"C", "", "en_US.UTF-8", "xterm", ""}).utf8);
  EXPECT_FALSE(caps_from({"", "", "", "xterm", ""}).utf8);
  EXPECT_FALSE(caps_from({"", "", "de_DE.ISO-8859-1", "xterm", ""}).utf8);
}

// The eighth bit is Alt only where the locale's characters are ASCII alone.
TEST(TerminalCaps, EighthBitIsAltOnlyInAnAsciiLocale) {
  struct Case {
    std::string_view lc_all, lang;
    bool utf8, eighth_bit_is_alt;
  };
  const Case cases[] = {
      {"", "", false, true},
      {"C", "en_US.UTF-8", false, true},
      {"", "POSIX", false, true},
      {"", "C.ascii", false, true},
      {"", "en_US.ANSI_X3.4-1968", false, true},
      {"", "C.UTF-8", true, false},
      {"", "en_GB.utf8", true, false},
      {"", "de_DE.ISO-8859-1", false, false},
      {"", "de_DE@euro", false, false},
      {"", "fr_FR", false, false},  // no character set named: glibc's is Latin-1
  };
  for (const Case& c : cases) {
    const TerminalCaps caps = caps_from({c.lc_all, "", c.lang, "xterm", ""});
    EXPECT_EQ(caps.utf8, c.utf8) << c.lc_all << " " << c.lang;
    EXPECT_EQ(caps.eighth_bit_is_alt, c.eighth_bit_is_alt) << c.lc_all << " " << c.lang;
  }
}

TEST(TerminalCaps, ColoursAndCursorStyleFromTerm) {
  struct Case {
    std::string_view term, colorterm;
    ColourDepth colours;
    CursorStyle cursor;
  };
  const Case cases[] = {
      {"xterm", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"xterm-256color", "", ColourDepth::Indexed256, CursorStyle::Decscusr},
      {"tmux-256color", "", ColourDepth::Indexed256, CursorStyle::Decscusr},
      {"screen", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"linux", "", ColourDepth::Sixteen, CursorStyle::LinuxConsole},
      {"vt100", "", ColourDepth::Eight, CursorStyle::None},
      {"ansi", "", ColourDepth::Eight, CursorStyle::None},
      {"", "", ColourDepth::Eight, CursorStyle::None},
      {"weird", "truecolor", ColourDepth::Direct, CursorStyle::Decscusr},
      {"weird", "24bit", ColourDepth::Direct, CursorStyle::Decscusr},
      {"weird", "yes", ColourDepth::Sixteen, CursorStyle::Decscusr},
  };
  for (const Case& c : cases) {
    const TerminalCaps caps = caps_from({"", "", "C.UTF-8", c.term, c.colorterm});
    EXPECT_EQ(caps.colours, c.colours) << c.term;
    EXPECT_EQ(caps.cursor_style, c.cursor) << c.term;
  }
}

// With an entry its colours decide, whatever the name says; the cursor style still goes by the
// name. Direct colour comes from the entry's RGB or Tc, or from COLORTERM where the entry has
// 256 colours: a COLORTERM passed on from an outer terminal does not lift a smaller entry (GNU
// screen's 8). Without colours no erase is trusted to give a cell its look.
TEST(TerminalCaps, AnEntrysColoursDecide) {
  struct Case {
    std::string_view term;
    int entry_colours;
    bool entry_direct;
    std::string_view colorterm;
    ColourDepth colours;
  };
  const Case cases[] = {
      {"xterm-256color", 256, false, "", ColourDepth::Indexed256},
      {"xterm-256color", 256, false, "truecolor", ColourDepth::Direct},
      {"xterm-256color", 256, false, "24BIT", ColourDepth::Direct},
      {"xterm-direct", 32767, true, "", ColourDepth::Direct},
      {"xterm-16color", 16, false, "truecolor", ColourDepth::Sixteen},
      {"xterm", 8, false, "truecolor", ColourDepth::Eight},
      {"screen", 8, false, "truecolor", ColourDepth::Eight},
      {"xterm-mono", 0, false, "truecolor", ColourDepth::None},
      {"vt100", 0, false, "", ColourDepth::None},
      {"odd", 2, false, "", ColourDepth::None},
  };
  for (const Case& c : cases) {
    TerminfoFeatures entry;
    entry.colours = c.entry_colours;
    entry.direct_colour = c.entry_direct;
    entry.bce = true;
    const TerminalCaps caps = caps_from({"", "", "C.UTF-8", c.term, c.colorterm}, entry);
    EXPECT_EQ(caps.colours, c.colours) << c.term << " " << c.colorterm;
    EXPECT_EQ(caps.sequences.bce, c.colours != ColourDepth::None) << c.term;
    EXPECT_EQ(caps.cursor_style, caps_from({"", "", "C.UTF-8", c.term, c.colorterm}).cursor_style);
  }
}

// Without an entry a second screen is assumed, as every terminal we target has one; an entry
// says.
TEST(TerminalCaps, AnEntrySaysWhetherThereIsASecondScreen) {
  EXPECT_TRUE(caps_from({"", "", "C.UTF-8", "linux", ""}).alternate_screen);
  TerminfoFeatures entry;
  EXPECT_FALSE(caps_from({"", "", "C.UTF-8", "linux", ""}, entry).alternate_screen);
  entry.alternate_screen = true;
  EXPECT_TRUE(caps_from({"", "", "C.UTF-8", "xterm", ""}, entry).alternate_screen);
}

}  // namespace
}  // namespace bootduet::terminal
