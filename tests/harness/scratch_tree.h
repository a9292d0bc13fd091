// A private scratch directory for one test: files written and read back with exact bytes,
// removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace bootduet::e2e {

class ScratchTree {
 public:
  ScratchTree();  // a fresh directory made by mkdtemp
  ~ScratchTree();
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Writes the bytes exactly, making missing parent directories.
  void write(const std::string& relative, const std::string& bytes) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> read(const std::string& relative) const;
  void make_directory(const std::string& relative) const;

 private:
  std::filesystem::path root_;
};

// Bytes for failure messages: printable ASCII as it is, everything else as \r, \n or \xHH.
std::string escape_bytes(const std::optional<std::string>& bytes);

}  // namespace bootduet::e2e
