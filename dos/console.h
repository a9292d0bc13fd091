// The console as DOS programs see it: redirection of standard input and output, writing to
// standard output, and the key wait of the error report.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string_view>

namespace bootduet::dos {

// Each counts as redirected when it is not a terminal, the null device included.
struct ConsoleState {
  bool stdin_redirected = false;
  bool stdout_redirected = false;
};

ConsoleState probe_console();

// Writes every byte to standard output, through interruptions and short writes. Returns false
// if the output is gone (a closed pipe, for one); the caller has nowhere else to say so.
bool write_stdout(std::string_view bytes);

// Waits for one key on standard input when it is a terminal: pauses briefly, discards keys typed
// ahead, reads one key unechoed (an escape sequence counts as one), discards what follows, and
// restores the terminal's settings. Returns at once when standard input is no terminal.
void wait_for_key_discarding_typeahead();

// The same on any terminal descriptor, with the pause given.
void wait_for_key_discarding_typeahead(int fd, std::chrono::milliseconds pause);

}  // namespace bootduet::dos
