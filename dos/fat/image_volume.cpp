#include "dos/fat/image_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/fat/fat_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::fat {

namespace {

int open_image(const std::string& host_path, bool writable) {
  int fd;
  do {
    fd = ::open(host_path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw RunTimeError(io_error_for_errno(errno));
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
