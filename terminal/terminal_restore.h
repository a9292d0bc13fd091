// A terminal as the signal handlers put it back when the run ends abruptly: the bytes that reset
// its screen and modes, then the settings it was found with. Registered with the signal module
// as an opaque record, so every change of terminal settings stays in this layer.
#pragma once

#include <termios.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace bootduet::host {
class RestoreRegistration;
}

namespace bootduet::terminal {

class TerminalRestore {
 public:
  // Registers at once; reset bytes beyond a fixed buffer's size are cut off.
  TerminalRestore(int fd, const struct termios& saved, std::string_view reset_bytes);
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // The settings to go back to changed (the terminal was given back and taken again).
  void set_saved(const struct termios& saved);

 private:
  static void undo(const void* self) noexcept;

  int fd_;
  struct termios saved_;
  char bytes_[256] = {};
  std::size_t size_ = 0;
  std::unique_ptr<host::RestoreRegistration> registration_;
};

}  // namespace bootduet::terminal
