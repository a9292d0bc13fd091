// The report of a run-time error that no handler trapped: written to standard output over
// whatever the screen shows, followed by a key wait when the console is not redirected.
#pragma once

#include <string>

#include "errors/run_time_error.h"

namespace bootduet::startup {

// The module a report names when the error escaped the start-up code itself.
ModuleName startup_module();

// "\r\n<message> in [line 0 of ]module <name8> at address XXXX:XXXX\r\n".
std::string untrapped_report(const RunTimeError& error);

inline constexpr std::string_view kPressAnyKey = "Press any key to return to system";

}  // namespace bootduet::startup
