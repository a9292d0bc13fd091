// A fresh directory for one fault test, removed with everything in it; files written and read
// with exact bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bootduet::pty {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view name) const { return root_ / name; }
  void write(std::string_view name, std::string_view bytes) const;
  std::optional<std::string> read(std::string_view name) const;

  // Writes the bytes to any path.
  static void write_at(const std::filesystem::path& path, std::string_view bytes);

 private:
  std::filesystem::path root_;
};

}  // namespace bootduet::pty
