// The terminal harness's output cases: what a frame costs at the limits (a raw paste, a large
// screen, a long line, a scrolling box, a dialog) and the CPU a cursor move takes at two screen
// sizes, for BOOTDUET and nano side by side. It reports; it never fails on a figure.
#pragma once

#include <filesystem>
#include <string>

namespace bootduet::bench {

struct OutputCaseOptions {
  std::string bootduet;
  std::string nano;  // empty: not installed
  std::filesystem::path samples;
};

void run_output_cases(const OutputCaseOptions& options);

}  // namespace bootduet::bench
