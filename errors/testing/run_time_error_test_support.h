// For tests: the number of the run-time error a call throws, so a table of cases can compare
// numbers.
#pragma once

#include <string>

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

// The error a call raises, with the reason a user would read; number 0 when the call returns.
struct Refusal {
  int number = 0;
  std::string reason;
};
Refusal refusal_of(auto&& call) {
  try {
    call();
  } catch (const RunTimeError& e) {
    return {e.number(), e.reason()};
  }
  return {};
}

}  // namespace bootduet::test_support
