// A private scratch directory for one test or benchmark: files written and read back with exact
// bytes, removed with everything in it at the end, even where a test took permissions away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bootduet::test_support {

class ScratchDir {
 public:
  ScratchDir();  // a fresh directory made by mkdtemp under the temporary directory
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

  // Writes the bytes exactly, making missing parent directories.
  void write(std::string_view relative, std::string_view bytes) const;
  // The file's bytes, or nothing when it cannot be read.
  std::optional<std::string> read(std::string_view relative) const;
  void make_directory(std::string_view relative) const;
  // The names in `relative`, sorted and separated by single spaces.
  std::string listing(std::string_view relative = "") const;

 private:
  std::filesystem::path root_;
};

// The same for any path; writing throws when the bytes cannot all be written.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bootduet::test_support
