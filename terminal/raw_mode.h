// The terminal's raw mode: every key reaches the program unchanged and nothing is echoed.
#pragma once

#include <termios.h>

namespace bootduet::terminal {

// `saved` with echo, line editing, signal keys, flow control and input/output translation off,
// and reads returning at once with whatever has arrived (the caller waits with poll).
struct termios raw_termios(const struct termios& saved);

// Puts `fd` into raw mode for the object's life and restores its settings after.
class RawMode {
 public:
  // Returns false (and changes nothing) when `fd` is not a terminal.
  bool enter(int fd);
  void restore();
  bool active() const { return fd_ >= 0; }
  const struct termios& saved() const { return saved_; }

  RawMode() = default;
  ~RawMode() { restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_ = -1;
  struct termios saved_ {};
};

}  // namespace bootduet::terminal
