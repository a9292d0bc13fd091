/*
 * Finds whether standard input and output are something other than a terminal, and writes bytes to
 * standard output until all are taken or an error stops it.
 */
#include "dos/process/console.h"

#include <poll.h>

#include <cerrno>

namespace bootduet::dos {

ConsoleState probe_console() {
  return ConsoleState{::isatty(STDIN_FILENO) == 0, ::isatty(STDOUT_FILENO) == 0};
}

bool write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A non-blocking output that is full: sleep until poll returns rather than spin, then let
      // the next write report any error.
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    // A write may take only part, say 3 of 10 bytes; the loop then offers the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace bootduet::dos
