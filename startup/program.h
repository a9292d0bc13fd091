// The program's entry: prepares the console, reads the command tail, prints the help text or
// loads and shows the editor form, and turns every way the run can end into an exit code.
#pragma once

namespace bootduet::startup {

inline constexpr int kExitUntrappedError = 255;

int run_program(int argc, const char* const* argv);

}  // namespace bootduet::startup
