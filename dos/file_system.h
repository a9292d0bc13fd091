// The seam between the file layer and the host: every call the file layer makes, so tests can
// make any one of them fail. Each call behaves as its POSIX namesake (-1 and errno on failure)
// and names files relative to an open directory, so a path is looked up one checked step at a
// time and nothing is resolved twice. Another kind of volume (a disk image) plugs in below the
// same calls.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bootduet::dos {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat(2); `directory` may be AT_FDCWD. Descriptors are close-on-exec.
  virtual int open_at(int directory, const std::string& name, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
  // lseek(2), SEEK_DATA and SEEK_HOLE included.
  virtual off_t seek(int fd, off_t offset, int whence) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int fstatfs(int fd, struct statfs* st) = 0;
  // The names in the directory `directory` refers to (an O_PATH descriptor will do), "." and
  // ".." left out, in no particular order.
  virtual int list_directory(int directory, std::vector<std::string>* names) = 0;
  // readlinkat(2) into `text`; an empty `name` reads the link `directory` itself refers to.
  virtual int read_link_at(int directory, const std::string& name, std::string* text) = 0;
  // faccessat(2) with the effective ids, as the open itself would check.
  virtual int access_at(int directory, const std::string& name, int mode) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  // futimens(2): access and modification times.
  virtual int set_times(int fd, const struct timespec times[2]) = 0;
  // fallocate(2) with FALLOC_FL_KEEP_SIZE: reserves the blocks, the file's size stays.
  virtual int fallocate(int fd, off_t offset, off_t length) = 0;
  // renameat(2) within one directory.
  virtual int rename_at(int directory, const std::string& from, const std::string& to) = 0;
  // The same, failing with EEXIST rather than replace a file named `to` (renameat2 with
  // RENAME_NOREPLACE); EINVAL where the file system cannot promise that.
  virtual int rename_at_no_replace(int directory, const std::string& from,
                                   const std::string& to) = 0;
  virtual int unlink_at(int directory, const std::string& name) = 0;
  // Extended attributes (ACLs among them): the names, one value, setting one.
  virtual int list_xattrs(int fd, std::vector<std::string>* names) = 0;
  virtual int get_xattr(int fd, const std::string& name, std::string* value) = 0;
  virtual int set_xattr(int fd, const std::string& name, const std::string& value) = 0;
  virtual int remove_xattr(int fd, const std::string& name) = 0;
  // The inode flags of chattr(1) (FS_IOC_GETFLAGS) of a file or directory opened for reading.
  virtual int inode_flags(int fd, unsigned* flags) = 0;
  // Locks other programs take on the whole file, without waiting: an open-file-description
  // lock (fcntl F_OFD_SETLK) of `type` F_WRLCK, F_RDLCK or F_UNLCK, and flock(2) with
  // `operation` LOCK_EX or LOCK_UN (LOCK_NB is added). EAGAIN or EWOULDBLOCK when another holds
  // a lock that conflicts.
  virtual int lock_whole_file(int fd, short type) = 0;
  virtual int flock(int fd, int operation) = 0;
};

// The real host calls.
std::unique_ptr<FileSystem> posix_file_system();

// A descriptor from a FileSystem, closed with it.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fs_(other.fs_), fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fs_ = other.fs_;
      fd_ = other.release();
    }
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the result of close(2), 0 when there was nothing to close.
  int reset() {
    if (fd_ < 0) return 0;
    return fs_->close(release());
  }

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

}  // namespace bootduet::dos
