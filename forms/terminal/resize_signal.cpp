#include "forms/terminal/resize_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace bootduet::forms {

namespace {

// The one piece of state a signal handler needs: where to write the wake-up byte. Only one
// terminal is open at a time, so one slot suffices; -1 when no handler is installed.
volatile sig_atomic_t g_wake_fd = -1;
struct sigaction g_previous {};

extern "C" void on_window_change(int) {
  const int saved_errno = errno;
  const int fd = g_wake_fd;
  if (fd >= 0) {
    const char byte = 'W';
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe already wakes us
  }
  errno = saved_errno;
}

}  // namespace

bool ResizeSignal::install() {
  remove();
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  g_wake_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGWINCH, &action, &g_previous) != 0) {
    g_wake_fd = -1;
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  return true;
}

void ResizeSignal::remove() {
  if (read_fd_ < 0) return;
  ::sigaction(SIGWINCH, &g_previous, nullptr);
  g_wake_fd = -1;
  ::close(read_fd_);
  ::close(write_fd_);
  read_fd_ = write_fd_ = -1;
}

void ResizeSignal::drain() {
  char buffer[64];
  while (read_fd_ >= 0 && ::read(read_fd_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace bootduet::forms
