#include "terminal/key_wait.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "terminal/terminal_restore.h"

namespace bootduet::terminal {

namespace {

constexpr std::chrono::milliseconds kPauseBeforeKey{250};
// The rest of an escape sequence arrives right behind its first byte.
constexpr int kSequenceGapMs = 30;

bool readable_within(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & POLLIN) != 0;
}

// Reads and drops whatever arrives within the gap of the previous byte.
void drain(int fd) {
  char sink[64];
  while (readable_within(fd, kSequenceGapMs)) {
    if (::read(fd, sink, sizeof sink) <= 0) return;
  }
}

}  // namespace

void wait_for_key_discarding_typeahead() {
  if (::isatty(STDIN_FILENO) == 0) return;
  wait_for_key_discarding_typeahead(STDIN_FILENO, kPauseBeforeKey);
}

void wait_for_key_discarding_typeahead(int fd, std::chrono::milliseconds pause) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;
  termios raw = saved;
  // Every key counts, Ctrl+C and Ctrl+S included, and none is echoed.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  {
    // A signal that ends the run during the wait must not leave the terminal without echo.
    const TerminalRestore restore(fd, saved, {});
    ::tcsetattr(fd, TCSANOW, &raw);

    std::this_thread::sleep_for(pause);
    ::tcflush(fd, TCIFLUSH);
    char key;
    ssize_t n;
    do {
      n = ::read(fd, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n > 0) drain(fd);
    ::tcflush(fd, TCIFLUSH);
    ::tcsetattr(fd, TCSANOW, &saved);
  }
}

}  // namespace bootduet::terminal
