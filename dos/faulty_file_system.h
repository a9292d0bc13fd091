// For tests: the host file system with one call made to fail with a chosen errno.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/file_system.h"

namespace bootduet::dos::testing {

// Wraps the file system from posix_file_system() and forwards calls to it. Before the kinds of
// call listed in Call, fails() compares the kind with the shared Fault; on a match it sets errno
// and the method returns -1. The Fault is looked at anew on each such call, so it keeps failing
// until the test changes it, and it must outlive this object.
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Call { kNone, kRead, kWrite, kFsync, kRename, kCreateExclusive, kClose };

  struct Fault {
    Call call = Call::kNone;
    int errno_value = EIO;
  };

  // `fault` is shared with the test, so it can be armed after the files are opened.
  explicit FaultyFileSystem(const Fault* fault) : fault_(fault), real_(posix_file_system()) {}

  // Paths of the files created exclusively, the temporary files.
  std::vector<std::string>* created = nullptr;

  int open(const std::string& path, int flags, mode_t mode) override {
    const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    // Only an open with both O_CREAT and O_EXCL can be made to fail; other opens go through even
    // while this fault is armed. Nothing is created on the host when it fails.
    if (exclusive && fails(Call::kCreateExclusive)) return -1;
    const int fd = real_->open(path, flags, mode);
    // Recorded only once the host has created the file, so a failed creation adds no path.
    if (exclusive && fd >= 0 && created != nullptr) created->push_back(path);
    return fd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fails(Call::kRead) ? -1 : real_->read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fails(Call::kWrite) ? -1 : real_->write(fd, buffer, size);
  }
  int fsync(int fd) override { return fails(Call::kFsync) ? -1 : real_->fsync(fd); }
  int close(int fd) override {
    const int result = real_->close(fd);  // the descriptor is gone either way
    return fails(Call::kClose) ? -1 : result;
  }
  int fstat(int fd, struct stat* st) override { return real_->fstat(fd, st); }
  int stat(const std::string& path, struct stat* st) override { return real_->stat(path, st); }
  int lstat(const std::string& path, struct stat* st) override { return real_->lstat(path, st); }
  std::string readlink(const std::string& path) override { return real_->readlink(path); }
  int access_for_writing(const std::string& path) override {
    return real_->access_for_writing(path);
  }
  int fchmod(int fd, mode_t mode) override { return real_->fchmod(fd, mode); }
  int fchown(int fd, uid_t owner, gid_t group) override { return real_->fchown(fd, owner, group); }
  int ftruncate(int fd, off_t length) override { return real_->ftruncate(fd, length); }
  int rename(const std::string& from, const std::string& to) override {
    // A failing rename leaves both names on the host as they were.
    return fails(Call::kRename) ? -1 : real_->rename(from, to);
  }
  int unlink(const std::string& path) override { return real_->unlink(path); }

 private:
  // Sets errno only on a match. With Fault{Call::kWrite, ENOSPC}, write() returns -1 with ENOSPC
  // and no bytes written, while read() goes through.
  bool fails(Call call) const {
    if (fault_->call != call) return false;
    errno = fault_->errno_value;
    return true;
  }

  const Fault* fault_;
  std::unique_ptr<FileSystem> real_;
};

}  // namespace bootduet::dos::testing
