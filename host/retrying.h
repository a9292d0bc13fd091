// System calls that a signal may interrupt (EINTR) are simply made again: nothing ever asks
// the user to retry, and a signal handler returning is no failure.
#pragma once

#include <cerrno>

namespace bootduet::host {

template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace bootduet::host
