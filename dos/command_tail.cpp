/*
 * Rebuilds the single line a DOS program sees: arguments "a" and "b c" join as "a b c", so
 * argument boundaries are lost, and reading the area then upper-cases it.
 */
#include "dos/command_tail.h"

#include "host/ascii_case.h"

namespace bootduet::dos {

std::string join_arguments(int argc, const char* const* argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  return joined;
}

std::string command_tail(std::string_view area) {
  std::size_t pos = 0;
  while (pos < area.size() && area[pos] == ' ') ++pos;
  std::string tail;
  for (; pos < area.size(); ++pos) {
    const char c = area[pos];
    if (c == '\r' || c == '\0') break;
    tail += host::ascii_upper(c);
  }
  return tail;
}

}  // namespace bootduet::dos
