#include "host/console.h"

#include "host/write_all.h"

namespace bootduet::host {

ConsoleState probe_console() {
  return ConsoleState{::isatty(STDIN_FILENO) == 0, ::isatty(STDOUT_FILENO) == 0};
}

bool write_stdout(std::string_view bytes) {
  // Output handed to us non-blocking (a shared pipe, say) is waited for, however long it takes.
  return write_all(STDOUT_FILENO, bytes, {.retry_interrupted = true, .wait_for_room = true});
}

bool write_stderr(std::string_view bytes) {
  return write_all(STDERR_FILENO, bytes, {.retry_interrupted = true, .wait_for_room = true});
}

}  // namespace bootduet::host
