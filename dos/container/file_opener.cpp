/*
 * Opens a file by name against a directory descriptor and returns it with a second opener for that
 * file's own directory, so a chain of images resolves one link at a time. Failures are raised as
 * RunTimeError.
 */
#include "dos/container/file_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/common/errno_errors.h"
#include "dos/common/retrying.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::container {

namespace {

[[noreturn]] void raise_errno(int errno_value) {
  throw RunTimeError(run_time_error_for_errno(errno_value, true));
}

// "a/b.img" gives "a", "b.img" gives "." and "/b.img" gives "/", since an empty name would make
// openat fail.
std::string directory_of(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

DirectoryOpener::~DirectoryOpener() {
  if (owned_) ::close(dir_fd_);
}

FileOpener::Opened DirectoryOpener::open(const std::string& name, bool writable) const {
  if (name.empty()) throw RunTimeError(err::kFileNotFound);
  // Without blocking, so that a FIFO named by an image cannot hang the load; judged by what was
  // opened.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = retrying([&] { return ::openat(dir_fd_, name.c_str(), flags); });
  if (fd < 0) raise_errno(errno);
  auto file = [&] {
    try {
      struct stat st {};
      if (::fstat(fd, &st) != 0) raise_errno(errno);
      if (!S_ISREG(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
      return std::make_unique<FdDevice>(fd, static_cast<std::uint64_t>(st.st_size));
    } catch (...) {
      ::close(fd);
      // Nothing has taken over the descriptor yet, so it is closed before the error goes on.
      throw;
    }
  }();
  // O_PATH suffices for a later openat and needs no read permission on the directory.
  const int dir = retrying([&] {
    return ::openat(dir_fd_, directory_of(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  });
  if (dir < 0) raise_errno(errno);
  return Opened{std::move(file), std::make_unique<DirectoryOpener>(dir)};
}

}  // namespace bootduet::dos::container
