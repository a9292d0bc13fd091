#include "forms/terminal/terminfo.h"

#include <algorithm>
#include <string_view>

// The terminfo header defines a macro for every capability name; it comes last and the code
// below names none of them.
#include <term.h>

namespace bootduet::forms {

namespace {

// A string capability, or empty when the entry lacks it or cancels it.
std::string_view string_cap(const char* name) {
  const char* value = tigetstr(name);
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
bool expands_to(const char* name, std::string_view expected, Params... params) {
  const std::string_view cap = string_cap(name);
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
  f.bce = tigetflag("bce") > 0;
  f.ech = expands_to("ech", "\x1b[7X", 7);
  f.rep = expands_to("rep", "x\x1b[4b", 'x', 5);
  f.csr =
      expands_to("csr", "\x1b[3;10r", 2, 9) && expands_to("ind", "\n") && expands_to("ri", "\x1bM");
  f.indn_rin = expands_to("indn", "\x1b[3S", 3) && expands_to("rin", "\x1b[3T", 3);
  f.colours = std::max(tigetnum("colors"), 0);  // -1 when absent, -2 when cancelled
  f.reverse = expands_to("rev", "\x1b[7m");
  f.bold = expands_to("bold", "\x1b[1m");
  f.underline = expands_to("smul", "\x1b[4m");
  del_curterm(cur_term);
  return f;
}

}  // namespace bootduet::forms
