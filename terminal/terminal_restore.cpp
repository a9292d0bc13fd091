#include "terminal/terminal_restore.h"

#include <unistd.h>

#include <algorithm>

#include "host/signals.h"
#include "host/write_all.h"

namespace bootduet::terminal {

TerminalRestore::TerminalRestore(int fd, const struct termios& saved, std::string_view reset_bytes)
    : fd_(fd), saved_(saved), size_(std::min(reset_bytes.size(), sizeof bytes_)) {
  reset_bytes.copy(bytes_, size_);
  registration_ = std::make_unique<host::RestoreRegistration>(
      host::RestoreRecord{&TerminalRestore::undo, this});
}

TerminalRestore::~TerminalRestore() = default;

void TerminalRestore::set_saved(const struct termios& saved) {
  const host::SignalBlock block;  // a handler never sees half of the new settings
  saved_ = saved;
}

// Runs in a signal handler: write and tcsetattr only.
void TerminalRestore::undo(const void* self) noexcept {
  const auto& r = *static_cast<const TerminalRestore*>(self);
  // Nothing waits or tries again inside a handler: the settings go back whatever the screen took.
  host::write_all(r.fd_, std::string_view(r.bytes_, r.size_), {.retry_interrupted = false});
  ::tcsetattr(r.fd_, TCSANOW, &r.saved_);
}

}  // namespace bootduet::terminal
