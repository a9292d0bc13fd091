// The calling thread's own processor time: a bound on work that a busy machine, which only
// stretches the wall clock, cannot break.
#pragma once

#include <time.h>

#include <chrono>

namespace bootduet::test_support {

inline std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace bootduet::test_support
