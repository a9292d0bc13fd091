// SIGWINCH as something poll() can wait on: the handler writes a byte into a pipe.
#pragma once

namespace bootduet::forms {

class ResizeSignal {
 public:
  // Installs the handler; returns false (nothing installed) when no pipe can be made.
  bool install();
  void remove();
  // The end to poll for POLLIN; -1 when not installed.
  int fd() const { return read_fd_; }
  // Empties the pipe after a wake-up, so several resizes in a row report once.
  void drain();

  ResizeSignal() = default;
  ~ResizeSignal() { remove(); }
  ResizeSignal(const ResizeSignal&) = delete;
  ResizeSignal& operator=(const ResizeSignal&) = delete;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace bootduet::forms
