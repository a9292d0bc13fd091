#include "bench/sample_tree.h"

namespace bootduet::bench {

SampleTree::SampleTree(const std::filesystem::path& samples) {
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"}) {
    std::filesystem::copy_file(samples / name, scratch_.path(name));
  }
}

int SampleTree::fill_autoexec(std::size_t bytes) const {
  int lines = 0;
  scratch_.write("AUTOEXEC.BAT", full_box_text(bytes, &lines));
  return lines;
}

std::string full_box_text(std::size_t bytes, int* lines) {
  std::string text;
  int count = 0;
  while (text.size() < bytes) {
    // Lines of 20 to 60 bytes with their CR LF; the last one takes up what is left.
    std::size_t length = 20 + (static_cast<std::size_t>(count) * 7) % 41;
    const std::size_t left = bytes - text.size();
    if (left < length + 8) length = left;
    std::string line = "REM line " + std::to_string(count) + " ";
    line.resize(length - 2, '.');
    text += line + "\r\n";
    ++count;
  }
  if (lines) *lines = count;
  return text;
}

}  // namespace bootduet::bench
