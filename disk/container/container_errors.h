// The two ways a container fails: its tables contradict themselves or the file (57), or it is of
// a kind this program cannot use or write safely (72).
#pragma once

#include "errors/run_time_error.h"

namespace bootduet::disk::container {

[[noreturn]] inline void damaged() {
  throw RunTimeError(err::kDeviceIoError);
}

[[noreturn]] inline void unsupported() {
  throw RunTimeError(err::kDiskMediaError);
}

}  // namespace bootduet::disk::container
