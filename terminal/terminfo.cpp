#include "terminal/terminfo.h"

#include <algorithm>
#include <string_view>

// The terminfo header names every capability by a macro that reads the loaded entry's table
// directly; looking one up by its name instead builds the library's name tables first, a good
// part of the start-up's reading of the entry. It comes last.
#include <term.h>

namespace bootduet::terminal {

namespace {

// A string capability, or empty when the entry lacks it or cancels it.
std::string_view string_cap(const char* value) {
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// The expanded bytes without terminfo padding ("$<5>"), which only slow terminals honour.
std::string without_padding(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const std::size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

template <typename... Params>
bool expands_to(const char* value, std::string_view expected, Params... params) {
  const std::string_view cap = string_cap(value);
  if (cap.empty()) return false;
  const char* expanded = tiparm(cap.data(), params...);
  return expanded != nullptr && without_padding(expanded) == expected;
}

}  // namespace

std::optional<TerminfoFeatures> read_terminfo(const std::string& term) {
  if (term.empty()) return std::nullopt;
  int status = 0;
  // The descriptor is only used to ask for the window size, which is taken elsewhere.
  if (setupterm(term.c_str(), -1, &status) != 0) return std::nullopt;
  TerminfoFeatures f;
  f.bce = back_color_erase > 0;  // cancelled is negative
  f.ech = expands_to(erase_chars, "\x1b[7X", 7);
  f.rep = expands_to(repeat_char, "x\x1b[4b", 'x', 5);
  f.csr = expands_to(change_scroll_region, "\x1b[3;10r", 2, 9) &&
          expands_to(scroll_forward, "\n") && expands_to(scroll_reverse, "\x1bM");
  f.indn_rin = expands_to(parm_index, "\x1b[3S", 3) && expands_to(parm_rindex, "\x1b[3T", 3);
  // -1 when absent, -2 when cancelled; the table holds shorts, so a direct-colour entry's
  // millions read as 32767, which is no different to the writer.
  f.colours = std::max<int>(max_colors, 0);
  f.reverse = expands_to(enter_reverse_mode, "\x1b[7m");
  f.bold = expands_to(enter_bold_mode, "\x1b[1m");
  f.underline = expands_to(enter_underline_mode, "\x1b[4m");
  f.alternate_screen = !string_cap(enter_ca_mode).empty();
  // The extended capabilities direct-colour entries carry; RGB may be a flag, a number or a
  // string, Tc (tmux's) a flag.
  f.direct_colour = tigetflag(const_cast<char*>("RGB")) > 0 ||
                    tigetnum(const_cast<char*>("RGB")) > 0 ||
                    !string_cap(tigetstr(const_cast<char*>("RGB"))).empty() ||
                    tigetflag(const_cast<char*>("Tc")) > 0;
  del_curterm(cur_term);
  return f;
}

}  // namespace bootduet::terminal
