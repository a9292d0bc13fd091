// For tests: the number of the run-time error a call throws, so a table of cases can compare
// numbers.
#pragma once

#include "errors/run_time_error.h"

namespace bootduet::test_support {

// The error's number, or 0 when the call returns.
int error_of(auto&& call) {
  try {
    call();
  } catch (const RunTimeError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace bootduet::test_support
