// Scratch DOS trees for the benchmarks: a copy of the two sample files, or the same with an
// AUTOEXEC.BAT that fills a text box to its 32767-byte limit. Removed when destroyed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace bootduet::bench {

class SampleTree {
 public:
  // Copies AUTOEXEC.BAT and CONFIG.SYS from `samples`.
  explicit SampleTree(const std::filesystem::path& samples);

  const std::filesystem::path& dir() const { return scratch_.root(); }
  // Replaces AUTOEXEC.BAT with CR LF lines that load to exactly `bytes` bytes of text; returns
  // the number of lines.
  int fill_autoexec(std::size_t bytes) const;

 private:
  test_support::ScratchDir scratch_;
};

// The lines of a full box: REM lines of varied length, each with CR LF, exactly `bytes` long.
std::string full_box_text(std::size_t bytes, int* lines = nullptr);

}  // namespace bootduet::bench
