// Runs a helper command (tmux) to completion and returns its exit code and output.
#pragma once

#include <string>
#include <vector>

namespace bootduet::e2e {

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when the command was killed
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with a UTF-8 locale and outside any enclosing tmux.
ProcessResult run_process(const std::vector<std::string>& argv);

// Quotes a string for /bin/sh so that it stays one word, byte for byte.
std::string shell_quote(const std::string& word);

}  // namespace bootduet::e2e
