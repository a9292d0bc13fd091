#include "dos/fat/image_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/common/errno_errors.h"
#include "dos/fat/exclusive_use.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::fat {

namespace {

int open_image(const std::string& host_path, bool writable) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0)
    throw RunTimeError(run_time_error_for_errno(errno, true));
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  // No write permission bit is DOS's read-only attribute, for root too.
  if (writable && (st.st_mode & 0222) == 0) throw RunTimeError(err::kPathFileAccessError);
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
  // On a block device O_EXCL fails while the kernel uses it (a mount, a device mapper).
  if (writable && S_ISBLK(st.st_mode)) flags |= O_EXCL;
  int fd;
  do {
    fd = ::open(host_path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw RunTimeError(run_time_error_for_errno(errno, true));
  if (writable) {
    try {
      claim_for_writing(fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  return fd;
}

std::unique_ptr<FdDevice> open_device(const std::string& host_path, bool writable) {
  const int fd = open_image(host_path, writable);
  try {
    return std::make_unique<FdDevice>(fd, device_size(fd));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

ImageVolume::ImageVolume(const std::string& host_path, int partition, bool writable)
    : ImageVolume(open_device(host_path, writable), partition) {}

ImageVolume::ImageVolume(std::unique_ptr<FdDevice> device, int partition)
    : device_(std::move(device)), volume_(*device_, locate_volume(*device_, partition)) {}

}  // namespace bootduet::dos::fat
