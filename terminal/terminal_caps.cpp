/*
 * Judges what a terminal can do from five environment strings and, when there is one, its terminfo
 * entry. The locale settles the UTF-8 and eighth-bit flags. Lower-cased terminal names give a
 * first guess at the colours, which an entry then replaces along with the sequences and alternate
 * screen; the cursor style rests on the names and COLORTERM either way.
 */
#include "terminal/terminal_caps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace bootduet::terminal {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking each byte as unsigned char matters: a negative value other than EOF is undefined for
  // tolower.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [s](std::string_view p) { return s.starts_with(p); });
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty look the same to callers. The view points into the environment, so it must be
  // used before that changes.
  return value ? value : "";
}

bool says_direct_colour(std::string_view colorterm) {
  const std::string c = lower(colorterm);
  return c == "truecolor" || c == "24bit";
}

ColourDepth colours_of(const TerminfoFeatures& entry, std::string_view colorterm) {
  // Direct needs 256 colours as well as a claim: COLORTERM=truecolor with an 8-colour entry still
  // ends as Eight.
  if (entry.colours >= 256 && (entry.direct_colour || says_direct_colour(colorterm)))
    return ColourDepth::Direct;
  if (entry.colours >= 256) return ColourDepth::Indexed256;
  if (entry.colours >= 16) return ColourDepth::Sixteen;
  if (entry.colours >= 8) return ColourDepth::Eight;
  return ColourDepth::None;
}

// A locale without characters above 0x7F: unset, C or POSIX (with no character set, or an ASCII
// one), or any locale naming ASCII as its character set.
bool ascii_locale(std::string_view loc) {
  const std::size_t dot = loc.find('.');
  // A missing mark is npos, the largest value, so min finds whichever comes first:
  // "en_us.utf-8@euro" gives "en_us" and plain "c" stays whole.
  const std::string_view name = loc.substr(0, std::min(loc.find('@'), dot));
  std::string_view charset = dot == std::string_view::npos ? "" : loc.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  const bool ascii_charset = charset == "ascii" || charset == "us-ascii" ||
                             charset == "ansi_x3.4-1968" || charset == "646";
  if (ascii_charset) return true;
  return (name.empty() || name == "c" || name == "posix") && charset.empty();
}

}  // namespace

TerminalCaps caps_from(const TerminalEnvironment& e, const std::optional<TerminfoFeatures>& entry) {
  TerminalCaps caps;
  // The first non-empty one wins, so an empty LC_ALL does not hide LC_CTYPE or LANG.
  const std::string_view locale = !e.lc_all.empty()     ? e.lc_all
                                  : !e.lc_ctype.empty() ? e.lc_ctype
                                                        : e.lang;
  const std::string loc = lower(locale);
  caps.utf8 = loc.find("utf-8") != std::string::npos || loc.find("utf8") != std::string::npos;
  caps.eighth_bit_is_alt = !caps.utf8 && ascii_locale(loc);

  const std::string term = lower(e.term);
  const bool sixteen =
      !e.colorterm.empty() || term.find("color") != std::string::npos ||
      starts_with_any(term, {"xterm", "linux", "screen", "tmux", "rxvt", "konsole", "gnome", "vte",
                             "alacritty", "kitty", "foot", "st-", "putty", "wezterm", "cygwin",
                             "contour", "mintty", "iterm"});
  // The order matters: "xterm-256color" also satisfies sixteen, so the larger depths are tried
  // first.
  caps.colours = says_direct_colour(e.colorterm)              ? ColourDepth::Direct
                 : term.find("256color") != std::string::npos ? ColourDepth::Indexed256
                 : sixteen                                    ? ColourDepth::Sixteen
                                                              : ColourDepth::Eight;
  if (entry) {
    caps.sequences = *entry;
    caps.alternate_screen = entry->alternate_screen;
    caps.colours = colours_of(*entry, e.colorterm);
    // Erased cells would take whatever rendition is current, which is no background colour.
    if (caps.colours == ColourDepth::None) caps.sequences.bce = false;
  }

  // Tested before sixteen, which "linux" also satisfies and which would pick Decscusr.
  if (term.starts_with("linux")) {
    caps.cursor_style = CursorStyle::LinuxConsole;
  } else if (sixteen) {
    caps.cursor_style = CursorStyle::Decscusr;
  } else {
    caps.cursor_style = CursorStyle::None;  // vt100, ansi, dumb and unknown terminals
  }
  return caps;
}

TerminalCaps caps_from_environment() {
  return caps_from({env("LC_ALL"), env("LC_CTYPE"), env("LANG"), env("TERM"), env("COLORTERM")},
                   read_terminfo(std::string(env("TERM"))));
}

}  // namespace bootduet::terminal
