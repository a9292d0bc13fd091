/*
 * Reads a file piece by piece until its end, an error or the size bound, with no need to know its
 * size beforehand.
 */
#include "host/kernel_text.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/retrying.h"

namespace bootduet::host {

std::optional<std::string> kernel_text(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = retrying([&] { return ::read(file, buffer, sizeof buffer); });
    if (got < 0) {
      ::close(file);
      // What was read before the error is dropped.
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Reaching the bound is no failure: the text so far, at most one buffer over 4 MiB, is
    // returned.
    if (text.size() > (1u << 22)) break;  // far more than any machine's locks or descriptors
  }
  ::close(file);
  return text;
}

}  // namespace bootduet::host
