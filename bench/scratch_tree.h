// Scratch DOS trees for the terminal benchmarks: a copy of the two sample files, or the same with
// an AUTOEXEC.BAT that fills a text box to its 32767-byte limit. Removed when destroyed.
#pragma once

#include <filesystem>
#include <string>

namespace bootduet::bench {

class ScratchTree {
 public:
  // Copies AUTOEXEC.BAT and CONFIG.SYS from `samples`.
  explicit ScratchTree(const std::filesystem::path& samples);
  ~ScratchTree();
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Replaces AUTOEXEC.BAT with CR LF lines that load to exactly `bytes` bytes of text; returns
  // the number of lines.
  int fill_autoexec(std::size_t bytes);

 private:
  std::filesystem::path dir_;
};

// The lines of a full box: REM lines of varied length, each with CR LF, exactly `bytes` long.
std::string full_box_text(std::size_t bytes, int* lines = nullptr);

}  // namespace bootduet::bench
