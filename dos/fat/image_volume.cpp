#include "dos/fat/image_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/common/errno_errors.h"
#include "dos/common/retrying.h"
#include "dos/container/container.h"
#include "dos/container/file_opener.h"
#include "dos/fat/exclusive_use.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::fat {

namespace {

// Only an image file or a block device is a volume; no write permission bit is DOS's read-only
// attribute, for root too.
void judge(const struct stat& st, bool writable) {
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  if (writable && (st.st_mode & 0222) == 0) throw RunTimeError(err::kPathFileAccessError);
}

[[noreturn]] void raise_errno(int errno_value) {
  // The path was resolved before: its directory exists.
  throw RunTimeError(run_time_error_for_errno(errno_value, true));
}

std::unique_ptr<container::FdDevice> open_device(const std::string& host_path, bool writable) {
  // Judged before opening, so that opening has no effect on another kind of device; opened
  // without blocking, and judged again by what was opened, so that a FIFO or a device swapped
  // in meanwhile can neither hang us nor be used.
  struct stat before {};
  if (::stat(host_path.c_str(), &before) != 0) raise_errno(errno);
  judge(before, writable);
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // On a block device O_EXCL fails while the kernel uses it (a mount, a device mapper).
  if (writable && S_ISBLK(before.st_mode)) flags |= O_EXCL;
  const int fd = retrying([&] { return ::open(host_path.c_str(), flags); });
  if (fd < 0) raise_errno(errno);
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) raise_errno(errno);
    judge(st, writable);
    if (S_ISBLK(st.st_mode) != S_ISBLK(before.st_mode)) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    if (writable) claim_for_writing(fd, st);
    return std::make_unique<container::FdDevice>(fd, container::device_size(fd, st));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The guest disk in the image; the files a container names are found beside it.
std::unique_ptr<container::BlockDevice> open_disk(const std::string& host_path, bool writable) {
  auto file = open_device(host_path, writable);
  const auto slash = host_path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host_path.substr(0, slash));
  const int dir_fd =
      retrying([&] { return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (dir_fd < 0) raise_errno(errno);
  const container::DirectoryOpener beside(dir_fd);
  return container::open_container(std::move(file), beside, writable);
}

}  // namespace

ImageVolume::ImageVolume(const std::string& host_path, int partition, bool writable)
    : ImageVolume(open_disk(host_path, writable), partition) {}

ImageVolume::ImageVolume(std::unique_ptr<container::BlockDevice> disk, int partition)
    : disk_(std::move(disk)), volume_(*disk_, locate_volume(*disk_, partition)) {}

}  // namespace bootduet::dos::fat
