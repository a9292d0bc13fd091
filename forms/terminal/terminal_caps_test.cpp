/*
 * Checks how caps_from turns five environment strings, and a terminfo entry if one is given, into
 * terminal capabilities. The first three strings are locale settings and decide UTF-8; the last
 * two, the terminal's name and COLORTERM, decide colours and cursor style when there is no entry.
 * Each test runs literal strings through it, so the machine's own environment plays no part.
 */
#include "forms/terminal/terminal_caps.h"

#include <gtest/gtest.h>

namespace bootduet::forms {
namespace {

TEST(TerminalCaps, LocaleDecidesUtf8FirstSetWins) {
  EXPECT_TRUE(caps_from({"", "", "en_US.UTF-8", "xterm", ""}).utf8);
  EXPECT_TRUE(caps_from({"", "C.utf8", "", "xterm", ""}).utf8);
  // The first string that is not empty decides alone: the plain C here hides the UTF-8 locale two
  // places later.
  EXPECT_FALSE(caps_from({"C", "", "en_US.UTF-8", "xterm", ""}).utf8);
  EXPECT_FALSE(caps_from({"", "", "", "xterm", ""}).utf8);
  EXPECT_FALSE(caps_from({"", "", "de_DE.ISO-8859-1", "xterm", ""}).utf8);
}

TEST(TerminalCaps, ColoursAndCursorStyleFromTerm) {
  struct Case {
    std::string_view term, colorterm;
    ColourDepth colours;
    CursorStyle cursor;
  };
  // Sixteen is the most any row expects, even for a 256-colour name or truecolor. An empty name
  // falls to eight colours and no cursor style, like vt100.
  const Case cases[] = {
      {"xterm", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"xterm-256color", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"tmux-256color", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"screen", "", ColourDepth::Sixteen, CursorStyle::Decscusr},
      {"linux", "", ColourDepth::Sixteen, CursorStyle::LinuxConsole},
      {"vt100", "", ColourDepth::Eight, CursorStyle::None},
      {"ansi", "", ColourDepth::Eight, CursorStyle::None},
      {"", "", ColourDepth::Eight, CursorStyle::None},
      {"weird", "truecolor", ColourDepth::Sixteen, CursorStyle::Decscusr},
  };
  for (const Case& c : cases) {
    const TerminalCaps caps = caps_from({"", "", "C.UTF-8", c.term, c.colorterm});
    EXPECT_EQ(caps.colours, c.colours) << c.term;
    EXPECT_EQ(caps.cursor_style, c.cursor) << c.term;
  }
}

// With an entry its colours decide, whatever the name and COLORTERM say; the cursor style still
// goes by the name. Without colours no erase is trusted to give a cell its look.
TEST(TerminalCaps, AnEntrysColoursDecide) {
  struct Case {
    std::string_view term;
    int entry_colours;
    ColourDepth colours;
  };
  const Case cases[] = {
      {"xterm-256color", 256, ColourDepth::Sixteen},
      {"xterm-16color", 16, ColourDepth::Sixteen},
      {"xterm", 8, ColourDepth::Eight},
      {"xterm-mono", 0, ColourDepth::None},
      {"vt100", 0, ColourDepth::None},
      {"odd", 2, ColourDepth::None},
  };
  for (const Case& c : cases) {
    TerminfoFeatures entry;
    entry.colours = c.entry_colours;
    // Set in every row, so a false result below comes from the colours alone: 2 colours lose it, 8
    // keep it.
    entry.bce = true;
    const TerminalCaps caps = caps_from({"", "", "C.UTF-8", c.term, "truecolor"}, entry);
    EXPECT_EQ(caps.colours, c.colours) << c.term;
    EXPECT_EQ(caps.sequences.bce, c.colours != ColourDepth::None) << c.term;
    EXPECT_EQ(caps.cursor_style, caps_from({"", "", "C.UTF-8", c.term, "truecolor"}).cursor_style);
  }
}

}  // namespace
}  // namespace bootduet::forms
