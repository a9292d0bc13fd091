// Writing a whole buffer to a descriptor through short writes. The two ways a write stops without
// failing, an interrupting signal (EINTR) and a full non-blocking descriptor (EAGAIN), are the
// caller's to decide, so each call states its own policy. Only write and poll are called: it is
// safe inside a signal handler.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace bootduet::host {

struct WritePolicy {
  bool retry_interrupted = true;  // EINTR: write again; otherwise the write fails
  bool wait_for_room = false;     // EAGAIN: wait until the descriptor takes more, write again
  int wait_limit_ms = -1;         // the longest single such wait (-1: as long as it takes)
};

// Writes all of `bytes` through `write(fd, data, size)`, which returns what ::write does. False
// with errno when it cannot; a write that takes nothing sets ENOSPC (the medium takes no more).
template <typename Write>
bool write_all(int fd, std::string_view bytes, WritePolicy policy, Write write) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      errno = ENOSPC;
      return false;
    } else if (errno == EINTR && policy.retry_interrupted) {
      continue;
    } else if (errno == EAGAIN && policy.wait_for_room) {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, policy.wait_limit_ms);
    } else {
      return false;
    }
  }
  return true;
}

inline bool write_all(int fd, std::string_view bytes, WritePolicy policy) {
  return write_all(fd, bytes, policy, [](int to, const char* data, std::size_t size) {
    return ::write(to, data, size);
  });
}

}  // namespace bootduet::host
