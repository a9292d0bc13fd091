/*
 * Makes a uniquely named directory under the system's temporary path, copies the two sample files
 * in, and deletes it all with the object.
 */
#include "bench/scratch_tree.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace bootduet::bench {

ScratchTree::ScratchTree(const std::filesystem::path& samples) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bootduet-bench.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so afterwards the pattern holds the real directory name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"}) {
    std::filesystem::copy_file(samples / name, dir_ / name);
  }
}

ScratchTree::~ScratchTree() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int ScratchTree::fill_autoexec(std::size_t bytes) {
  int lines = 0;
  std::ofstream(dir_ / "AUTOEXEC.BAT", std::ios::binary | std::ios::trunc)
      << full_box_text(bytes, &lines);
  return lines;
}

std::string full_box_text(std::size_t bytes, int* lines) {
  std::string text;
  int count = 0;
  while (text.size() < bytes) {
    // Lines of 20 to 60 bytes with their CR LF; the last one takes up what is left.
    std::size_t length = 20 + (static_cast<std::size_t>(count) * 7) % 41;
    const std::size_t left = bytes - text.size();
    // The margin of 8 avoids a tiny last line: with 27 bytes left and a length of 20, one line
    // takes all 27 instead of leaving 7.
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
