// The two ways a container fails: its tables contradict themselves or the file (57), or it is of
// a kind this program cannot use or write safely (72). A reason, when given, is what the user
// reads on standard error after the load message: the file, what is wrong, what to do.
#pragma once

#include <string>
#include <utility>

#include "errors/run_time_error.h"

namespace bootduet::disk::container {

[[noreturn]] inline void damaged() {
  throw RunTimeError(err::kDeviceIoError);
}

[[noreturn]] inline void damaged(std::string reason) {
  throw RunTimeError(err::kDeviceIoError, std::move(reason));
}

[[noreturn]] inline void unsupported() {
  throw RunTimeError(err::kDiskMediaError);
}

[[noreturn]] inline void unsupported(std::string reason) {
  throw RunTimeError(err::kDiskMediaError, std::move(reason));
}

}  // namespace bootduet::disk::container
