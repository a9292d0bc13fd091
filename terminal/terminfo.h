// What a terminal type's terminfo entry says it has: how many colours, which of the cheaper ANSI
// sequences, and which renditions a screen without colours can show its highlights with. Read
// through the system's terminfo library, never from a table of our own.
#pragma once

#include <optional>
#include <string>

namespace bootduet::terminal {

struct TerminfoFeatures {
  bool bce = false;        // erased cells take the current background colour
  bool ech = false;        // CSI n X erases n cells
  bool rep = false;        // CSI n b repeats the last glyph
  bool csr = false;        // CSI t;b r sets a scroll region, LF and ESC M scroll it
  bool indn_rin = false;   // CSI n S and CSI n T scroll it by n lines
  int colours = 0;         // the entry's `colors`, up to 32767; 0 when it has none (monochrome)
  bool reverse = false;    // CSI 7 m
  bool bold = false;       // CSI 1 m
  bool underline = false;  // CSI 4 m
  bool alternate_screen = false;  // smcup: a second screen to draw on, the user's kept aside
  bool direct_colour = false;     // RGB or Tc: 24-bit colours by CSI 38;2;r;g;b m
  friend bool operator==(const TerminfoFeatures&, const TerminfoFeatures&) = default;
};

// Nothing when the terminal type has no entry. A capability counts only when it expands to
// the standard ANSI bytes the writer sends, so an entry with some other form of it is taken
// as not having it.
std::optional<TerminfoFeatures> read_terminfo(const std::string& term);

}  // namespace bootduet::terminal
