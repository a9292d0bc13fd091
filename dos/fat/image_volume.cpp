/*
 * Turns an open descriptor into a mounted FAT volume: the file's type and mode are checked, a
 * writer claims it, and only then is it measured and searched for the partition.
 */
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

[[noreturn]] void raise_errno(int errno_value) {
  // The path was resolved before: its directory exists.
  throw RunTimeError(run_time_error_for_errno(errno_value, true));
}

// Owns `fd` from the call on: any failure closes it before the error goes on to the caller.
std::unique_ptr<FdDevice> take_device(int fd, bool writable) {
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) raise_errno(errno);
    check_image_status(st, writable);
    if (writable) claim_for_writing(fd, st);
    return std::make_unique<FdDevice>(fd, device_size(fd, st));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

void check_image_status(const struct stat& st, bool writable) {
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  // One write bit of any class is enough: 0644 & 0222 leaves 0200 and passes, 0444 leaves 0 and is
  // refused.
  if (writable && (st.st_mode & 0222) == 0) throw RunTimeError(err::kPathFileAccessError);
}

ImageVolume::ImageVolume(int fd, int partition, bool writable)
    : ImageVolume(take_device(fd, writable), partition) {}

// The device member must stay declared before `volume_`, which is built from it.
ImageVolume::ImageVolume(std::unique_ptr<FdDevice> device, int partition)
    : device_(std::move(device)), volume_(*device_, locate_volume(*device_, partition)) {}

}  // namespace bootduet::dos::fat
