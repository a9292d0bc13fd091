/*
 * Carries out the FileSystem interface with Linux system calls. The class keeps no state of its
 * own, so the caller has only the return value, the out parameters and errno to go by, and the
 * longer methods take care that errno still describes the first failure. Several calls pass
 * through host::retrying, while close and fsync go straight to the kernel. Listing a directory
 * reuses open_at, and reading extended attributes takes two calls, one for the size and one for
 * the data.
 */
#include "dos/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/retrying.h"

namespace bootduet::dos {

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    return host::retrying(
        [&] { return ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode); });
  }
  // A count below `size` is no failure, and 0 means end of file, as with read(2) itself.
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return host::retrying([&] { return ::read(fd, buffer, size); });
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return host::retrying([&] { return ::pread(fd, buffer, size, offset); });
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return host::retrying([&] { return ::write(fd, buffer, size); });
  }
  off_t seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int fsync(int fd) override { return ::fsync(fd); }
  // Not retried: Linux gives up the descriptor even when close reports EINTR, so a second call
  // could close one that another thread has just been given.
  int close(int fd) override { return ::close(fd); }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int fstatfs(int fd, struct statfs* st) override { return ::fstatfs(fd, st); }

  int list_directory(int directory, std::vector<std::string>* names) override {
    // An O_PATH descriptor cannot be read: open the directory itself for reading.
    const int fd = open_at(directory, ".", O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    // Closed on every way out, running out of memory for a name included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    // Only a successful fdopendir takes over `fd`; here it is still ours to close, with errno kept
    // across that close.
    if (!dir) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    names->clear();
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is zeroed before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names->emplace_back(entry->d_name);
      }
      errno = 0;
    }
    // On this path `names` may already hold part of the listing.
    if (errno != 0) return -1;
    return 0;
  }

  int read_link_at(int directory, const std::string& name, std::string* text) override {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(directory, name.c_str(), buffer, sizeof buffer);
    if (n < 0) return -1;
    // readlinkat cuts a long text silently, so a full buffer may be a truncated one and is
    // refused: with 4096 bytes, 4095 is the longest text accepted.
    if (static_cast<std::size_t>(n) == sizeof buffer) {
      errno = ENAMETOOLONG;
      return -1;
    }
    text->assign(buffer, static_cast<std::size_t>(n));
    return 0;
  }

  int access_at(int directory, const std::string& name, int mode) override {
    return ::faccessat(directory, name.c_str(), mode, AT_EACCESS);
  }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int fchown(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int ftruncate(int fd, off_t length) override {
    return host::retrying([&] { return ::ftruncate(fd, length); });
  }
  int set_times(int fd, const struct timespec times[2]) override { return ::futimens(fd, times); }
  int fallocate(int fd, off_t offset, off_t length) override {
    return host::retrying([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); });
  }
  int rename_at(int directory, const std::string& from, const std::string& to) override {
    return ::renameat(directory, from.c_str(), directory, to.c_str());
  }
  int rename_at_no_replace(int directory, const std::string& from, const std::string& to) override {
    return ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE);
  }
  int unlink_at(int directory, const std::string& name) override {
    return ::unlinkat(directory, name.c_str(), 0);
  }

  int list_xattrs(int fd, std::vector<std::string>* names) override {
    names->clear();
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : -1;  // no attributes where none can be
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::flistxattr(fd, buffer.data(), buffer.size());
    if (n < 0) return -1;
    // The names lie end to end, each closed by a NUL: for "user.a" and "user.b", n is 14, the
    // names start at 0 and 7, and start reaches 14 to end the loop.
    for (std::size_t start = 0; start < static_cast<std::size_t>(n);) {
      const std::size_t end = buffer.find('\0', start);
      names->push_back(buffer.substr(start, end - start));
      start = end + 1;
    }
    return 0;
  }
  int get_xattr(int fd, const std::string& name, std::string* value) override {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return -1;
    value->assign(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (n < 0) return -1;
    // The value may have shrunk between the calls: sized at 20 with 12 read, it would otherwise
    // keep 8 zero bytes.
    value->resize(static_cast<std::size_t>(n));
    return 0;
  }
  int set_xattr(int fd, const std::string& name, const std::string& value) override {
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
  }
  int remove_xattr(int fd, const std::string& name) override {
    return ::fremovexattr(fd, name.c_str());
  }
  int inode_flags(int fd, unsigned* flags) override {
    int value = 0;
    // On failure `flags` is left untouched.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return -1;
    *flags = static_cast<unsigned>(value);
    return 0;
  }
  int lock_whole_file(int fd, short type) override {
    // Zeroing matters beyond the range: F_OFD_SETLK demands that l_pid be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
    return host::retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  }
  int flock(int fd, int operation) override {
    // The leading :: is needed, since plain flock would call this method again.
    return host::retrying([&] { return ::flock(fd, operation | LOCK_NB); });
  }
};

}  // namespace

std::unique_ptr<FileSystem> posix_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace bootduet::dos
