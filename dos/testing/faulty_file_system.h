// For tests: file systems that pass every call on to another, and the host file system with one
// kind of call made to fail with a chosen errno.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/file_system.h"

namespace bootduet::dos::testing {

// Every call passed on to the wrapped file system, the host's unless told; a test's file system
// overrides only the calls it fails or watches.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(std::unique_ptr<FileSystem> real = posix_file_system())
      : real_(std::move(real)) {}

  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    return real_->open_at(directory, name, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return real_->read(fd, buffer, size);
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return real_->pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return real_->write(fd, buffer, size);
  }
  off_t seek(int fd, off_t offset, int whence) override { return real_->seek(fd, offset, whence); }
  int fsync(int fd) override { return real_->fsync(fd); }
  int close(int fd) override { return real_->close(fd); }
  int fstat(int fd, struct stat* st) override { return real_->fstat(fd, st); }
  int fstatfs(int fd, struct statfs* st) override { return real_->fstatfs(fd, st); }
  int list_directory(int directory, std::vector<std::string>* names) override {
    return real_->list_directory(directory, names);
  }
  int read_link_at(int directory, const std::string& name, std::string* text) override {
    return real_->read_link_at(directory, name, text);
  }
  int access_at(int directory, const std::string& name, int mode) override {
    return real_->access_at(directory, name, mode);
  }
  int fchmod(int fd, mode_t mode) override { return real_->fchmod(fd, mode); }
  int fchown(int fd, uid_t owner, gid_t group) override { return real_->fchown(fd, owner, group); }
  int ftruncate(int fd, off_t length) override { return real_->ftruncate(fd, length); }
  int set_times(int fd, const struct timespec times[2]) override {
    return real_->set_times(fd, times);
  }
  int fallocate(int fd, off_t offset, off_t length) override {
    return real_->fallocate(fd, offset, length);
  }
  int rename_at(int directory, const std::string& from, const std::string& to) override {
    return real_->rename_at(directory, from, to);
  }
  int rename_at_no_replace(int directory, const std::string& from, const std::string& to) override {
    return real_->rename_at_no_replace(directory, from, to);
  }
  int unlink_at(int directory, const std::string& name) override {
    return real_->unlink_at(directory, name);
  }
  int list_xattrs(int fd, std::vector<std::string>* names) override {
    return real_->list_xattrs(fd, names);
  }
  int get_xattr(int fd, const std::string& name, std::string* value) override {
    return real_->get_xattr(fd, name, value);
  }
  int set_xattr(int fd, const std::string& name, const std::string& value) override {
    return real_->set_xattr(fd, name, value);
  }
  int remove_xattr(int fd, const std::string& name) override {
    return real_->remove_xattr(fd, name);
  }
  int inode_flags(int fd, unsigned* flags) override { return real_->inode_flags(fd, flags); }
  int lock_whole_file(int fd, short type) override { return real_->lock_whole_file(fd, type); }
  int flock(int fd, int operation) override { return real_->flock(fd, operation); }

 private:
  std::unique_ptr<FileSystem> real_;
};

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  enum class Call {
    kNone,
    kLookup,  // opening a name to look at it (O_PATH), as the path walk does
    kList,
    kRead,
    kWrite,
    kFsync,
    kRename,
    kCreateExclusive,
    kClose,
    kFchown,
    kFchmod,
    kFallocate,
    kSetXattr,
  };

  struct Fault {
    Call call = Call::kNone;
    int errno_value = EIO;
    std::string name;  // for lookups and creations: only names that end so fail
    int passes = 0;    // so many matching calls succeed before the first that fails
    int failures = 0;  // so many fail after them, and the rest succeed again; 0: all fail
    // When set, nothing fails until a name that ends so comes up (is looked at, opened or renamed
    // to) while the fault is armed: a fault in the second of two files.
    std::string after;
  };

  // `fault` is shared with the test, so it can be armed after the files are opened.
  explicit FaultyFileSystem(const Fault* fault) : fault_(fault) {}

  // Names of the files created exclusively: ours beside the target.
  std::vector<std::string>* created = nullptr;

  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    notice(name);
    const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    if (exclusive && fails(Call::kCreateExclusive, name)) return -1;
    if ((flags & O_PATH) != 0 && fails(Call::kLookup, name)) return -1;
    const int fd = ForwardingFileSystem::open_at(directory, name, flags, mode);
    if (exclusive && fd >= 0 && created != nullptr) created->push_back(name);
    return fd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fails(Call::kRead) ? -1 : ForwardingFileSystem::read(fd, buffer, size);
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return fails(Call::kRead) ? -1 : ForwardingFileSystem::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fails(Call::kWrite) ? -1 : ForwardingFileSystem::write(fd, buffer, size);
  }
  int fsync(int fd) override { return fails(Call::kFsync) ? -1 : ForwardingFileSystem::fsync(fd); }
  int close(int fd) override {
    const int result = ForwardingFileSystem::close(fd);  // the descriptor is gone either way
    return fails(Call::kClose) ? -1 : result;
  }
  int list_directory(int directory, std::vector<std::string>* names) override {
    return fails(Call::kList) ? -1 : ForwardingFileSystem::list_directory(directory, names);
  }
  int fchmod(int fd, mode_t mode) override {
    return fails(Call::kFchmod) ? -1 : ForwardingFileSystem::fchmod(fd, mode);
  }
  int fchown(int fd, uid_t owner, gid_t group) override {
    return fails(Call::kFchown) ? -1 : ForwardingFileSystem::fchown(fd, owner, group);
  }
  int fallocate(int fd, off_t offset, off_t length) override {
    return fails(Call::kFallocate) ? -1 : ForwardingFileSystem::fallocate(fd, offset, length);
  }
  int access_at(int directory, const std::string& name, int mode) override {
    notice(name);
    return ForwardingFileSystem::access_at(directory, name, mode);
  }
  int rename_at(int directory, const std::string& from, const std::string& to) override {
    notice(to);
    return fails(Call::kRename) ? -1 : ForwardingFileSystem::rename_at(directory, from, to);
  }
  int rename_at_no_replace(int directory, const std::string& from, const std::string& to) override {
    return fails(Call::kRename) ? -1
                                : ForwardingFileSystem::rename_at_no_replace(directory, from, to);
  }
  int set_xattr(int fd, const std::string& name, const std::string& value) override {
    return fails(Call::kSetXattr) ? -1 : ForwardingFileSystem::set_xattr(fd, name, value);
  }

 private:
  void notice(const std::string& name) {
    if (fault_->call != Call::kNone && !fault_->after.empty() && name.ends_with(fault_->after)) {
      after_seen_ = true;
    }
  }
  bool fails(Call call, const std::string& name = {}) {
    if (fault_->call != call) return false;
    if (!fault_->after.empty() && !after_seen_) return false;
    if (!name.ends_with(fault_->name)) return false;
    if (++matched_ <= fault_->passes) return false;
    if (fault_->failures > 0 && matched_ > fault_->passes + fault_->failures) return false;
    errno = fault_->errno_value;
    return true;
  }

  const Fault* fault_;
  int matched_ = 0;
  bool after_seen_ = false;
};

}  // namespace bootduet::dos::testing
