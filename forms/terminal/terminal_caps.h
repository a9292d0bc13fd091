// What the terminal can show, judged from the environment: UTF-8 or not, 8 or 16 colours, how
// its cursor shape is set, and which cheaper sequences its terminfo entry offers.
#pragma once

#include <string_view>

#include "forms/terminal/terminfo.h"

namespace bootduet::forms {

enum class ColourDepth { Eight, Sixteen };
enum class CursorStyle {
  None,          // the shape cannot be set
  Decscusr,      // CSI n SP q, as xterm and its kin
  LinuxConsole,  // CSI ? n c
};

struct TerminalCaps {
  bool utf8 = true;
  ColourDepth colours = ColourDepth::Sixteen;
  CursorStyle cursor_style = CursorStyle::Decscusr;
  // None without a terminfo entry: every frame is then made of the plain sequences alone.
  TerminfoFeatures sequences{};
  friend bool operator==(const TerminalCaps&, const TerminalCaps&) = default;
};

struct TerminalEnvironment {
  std::string_view lc_all, lc_ctype, lang, term, colorterm;
};

// The locale is the first set of LC_ALL, LC_CTYPE and LANG; UTF-8 when it names UTF-8. Sixteen
// colours for the terminals known to have the bright codes 90-97 (xterm and its kin, the Linux
// console, screen, tmux, rxvt, any "color" TERM or a COLORTERM); eight for the rest.
TerminalCaps caps_from(const TerminalEnvironment& env);

// The same from this process's environment, with the sequences of TERM's terminfo entry.
TerminalCaps caps_from_environment();

}  // namespace bootduet::forms
