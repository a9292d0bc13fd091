// What a test needs to tell how often the file layer opened a disk image, and whether it left
// one open.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "dos/testing/faulty_file_system.h"

namespace bootduet::dos::testing {

// Counts the openings of disk images, which go through the descriptor the walk checked.
class ImageOpenings final : public ForwardingFileSystem {
 public:
  explicit ImageOpenings(int* count) : count_(count) {}
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    if (name.starts_with("/proc/self/fd/")) ++*count_;
    return ForwardingFileSystem::open_at(directory, name, flags, mode);
  }

 private:
  int* count_;
};

// How many of this process's descriptors are open on `file`.
inline int descriptors_on(const std::filesystem::path& file) {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) == file) ++n;
  }
  return n;
}

}  // namespace bootduet::dos::testing
