// The one key the untrapped-error report waits for, read from standard input when it is a
// terminal: raw for that moment only, and put back even if a signal ends the wait.
#pragma once

#include <chrono>

namespace bootduet::terminal {

// Waits for one key on standard input when it is a terminal: pauses briefly, discards keys typed
// ahead, reads one key unechoed (an escape sequence counts as one), discards what follows, and
// restores the terminal's settings. Returns at once when standard input is no terminal.
void wait_for_key_discarding_typeahead();

// The same on any terminal descriptor, with the pause given.
void wait_for_key_discarding_typeahead(int fd, std::chrono::milliseconds pause);

}  // namespace bootduet::terminal
