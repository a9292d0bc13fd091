// The console as DOS programs see it: redirection of standard input and output, and writing to
// standard output; and standard error, for the lines this program adds after the screen is gone.
#pragma once

#include <unistd.h>

#include <string_view>

namespace bootduet::host {

// Each counts as redirected when it is not a terminal, the null device included.
struct ConsoleState {
  bool stdin_redirected = false;
  bool stdout_redirected = false;
};

ConsoleState probe_console();

// Writes every byte to standard output, through interruptions and short writes. Returns false
// if the output is gone (a closed pipe, for one); the caller has nowhere else to say so.
bool write_stdout(std::string_view bytes);
// The same for standard error.
bool write_stderr(std::string_view bytes);

}  // namespace bootduet::host
