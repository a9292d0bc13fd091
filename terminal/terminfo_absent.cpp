// Built when no terminfo library is installed: every terminal type then counts as having no
// entry, and the writer sends the plain sequences.
#include "terminal/terminfo.h"

namespace bootduet::terminal {

std::optional<TerminfoFeatures> read_terminfo(const std::string&) {
  return std::nullopt;
}

}  // namespace bootduet::terminal
