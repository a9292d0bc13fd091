// The command tail as DOS hands it to the program: the arguments joined, then read by DOS's
// rules (leading blanks skipped, up to CR or NUL, a-z upper-cased).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace bootduet::dos {

// The arguments after the program name joined with one blank each, as DOS would have received
// them. The whole text is kept: no 126-byte cut.
std::string join_arguments(int argc, const char* const* argv);

// Reads a command-tail area: skips leading blanks (0x20 only), copies up to the first CR or NUL,
// upper-cases a-z only. Nothing is trimmed at the end.
std::string command_tail(std::string_view area);

// The process's command-tail area; each tail() reads it afresh.
class CommandLine {
 public:
  explicit CommandLine(std::string area) : area_(std::move(area)) {}
  std::string tail() const { return command_tail(area_); }

 private:
  std::string area_;
};

}  // namespace bootduet::dos
