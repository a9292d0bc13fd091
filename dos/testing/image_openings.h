// What a test needs to tell how often the file layer opened a disk image, and whether it left
// one open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "dos/testing/faulty_file_system.h"

namespace bootduet::dos::testing {

// Counts the openings of files for reading or writing: in a test that reads only from disk
// images, the openings of images. The walk's looks at a file (O_PATH) are not openings.
class ImageOpenings final : public ForwardingFileSystem {
 public:
  explicit ImageOpenings(int* count) : count_(count) {}
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    const int fd = ForwardingFileSystem::open_at(directory, name, flags, mode);
    struct stat st {};
    if (fd >= 0 && (flags & O_PATH) == 0 && ::fstat(fd, &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
      ++*count_;
    }
    return fd;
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
