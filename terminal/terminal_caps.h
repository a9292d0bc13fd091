// What the terminal can show, judged from the environment and the terminal type's terminfo
// entry: UTF-8 or not, direct, 256, 16, 8 or no colours, how its cursor shape is set, and which
// cheaper sequences the entry offers.
#pragma once

#include <optional>
#include <string_view>

#include "terminal/terminfo.h"

namespace bootduet::terminal {

// In order: each can show what the one before can.
enum class ColourDepth {
  None,  // monochrome: highlights by reverse, bold or underline, no colour sequence at all
  Eight,
  Sixteen,
  Indexed256,  // the PC colours as their nearest entries of the 256-colour palette
  Direct,      // the PC colours as their exact VGA values (24-bit colour)
};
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
  // The locale's character set is ASCII, so no typed character has the eighth bit: a byte with
  // it set is a terminal sending Alt that way (xterm and mlterm by default, unless asked not to).
  bool eighth_bit_is_alt = false;
  // The forms are drawn on a screen of their own and the user's comes back after; false where
  // the entry has none (the Linux console), so the last picture stays until cleared.
  bool alternate_screen = true;
  friend bool operator==(const TerminalCaps&, const TerminalCaps&) = default;
};

struct TerminalEnvironment {
  std::string_view lc_all, lc_ctype, lang, term, colorterm;
};

// The locale is the first set of LC_ALL, LC_CTYPE and LANG; UTF-8 when it names UTF-8, ASCII
// when it is unset, C or POSIX (without a character set of its own) or names ASCII, else an
// eight-bit set read as Latin-1 (a language without a character set, as glibc reads it).
// Colours: with a terminfo entry its `colors` decide (256 or more the 256-colour palette, 16 or
// more the PC palette's own codes, 8 to 15 eight colours, fewer none), with direct colour where
// the entry says so (RGB or Tc) or where it has 256 and COLORTERM says truecolor or 24bit (a
// COLORTERM passed on from an outer terminal does not lift a smaller entry). Without one,
// direct colour for COLORTERM truecolor or 24bit, 256 for a "256color" TERM, sixteen for the
// terminals known to have the bright codes 90-97 (xterm and its kin, the Linux console, screen,
// tmux, rxvt, any "color" TERM or any COLORTERM), eight for the rest.
TerminalCaps caps_from(const TerminalEnvironment& env,
                       const std::optional<TerminfoFeatures>& entry = std::nullopt);

// The same from this process's environment, with the sequences of TERM's terminfo entry.
TerminalCaps caps_from_environment();

}  // namespace bootduet::terminal
