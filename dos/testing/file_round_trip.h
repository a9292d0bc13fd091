// For tests that go through the file layer as the editor does: a file's lines read back as the
// load reads them, and bytes saved as one save writes them.
#pragma once

#include <string>

#include "dos/files.h"

namespace bootduet::dos::testing {

// The file's lines, each ended with CR LF.
inline std::string load_lines(const std::string& dos_path) {
  Files files;
  const int handle = files.open_input(dos_path);
  std::string text;
  while (!files.at_end(handle)) text += files.read_line(handle) + "\r\n";
  files.close_all();
  return text;
}

// Replaces the file's content with `bytes`, as one save does.
inline void save_bytes(const std::string& dos_path, const std::string& bytes) {
  Files files;
  const int handle = files.open_output(dos_path);
  files.write(handle, bytes);
  files.close_all();
}

}  // namespace bootduet::dos::testing
