/*
 * Derives raw settings from a saved copy and applies them to a descriptor; fd_ is non-negative
 * only while saved_ holds settings still to be given back.
 */
#include "terminal/raw_mode.h"

#include <cerrno>

namespace bootduet::terminal {

struct termios raw_termios(const struct termios& saved) {
  struct termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                        IXOFF | PARMRK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool RawMode::enter(int fd) {
  // An object already active gives its terminal back first; otherwise its raw settings would be
  // read below as the ones to save.
  restore();
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return false;
  const struct termios raw = raw_termios(saved);
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSAFLUSH, &raw);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // Recorded only once the switch has succeeded, so a failed enter leaves restore() nothing to
  // undo.
  saved_ = saved;
  fd_ = fd;
  return true;
}

void RawMode::restore() {
  if (fd_ < 0) return;
  // TCSADRAIN: the bytes that put the screen back are out before the line discipline changes.
  while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
  }
  fd_ = -1;
}

}  // namespace bootduet::terminal
