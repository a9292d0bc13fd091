/*
 * Moves exact byte ranges between a caller's buffer and either a string in memory or a file
 * descriptor. Each read or write completes in full or throws RunTimeError, and a failed descriptor
 * transfer may already have moved some bytes. The descriptor version uses positioned calls, so no
 * file offset is shared between operations.
 */
#include "disk/container/block_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors/run_time_error.h"
#include "host/errno_errors.h"
#include "host/retrying.h"

namespace bootduet::disk::container {

void MemoryDevice::read(std::uint64_t offset, std::span<char> out) {
  // Subtracting after the first test avoids wraparound in offset + out.size(): with 512 bytes
  // held, 4 bytes at 510 fail because 4 > 2.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    throw RunTimeError(err::kDeviceIoError);
  }
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

void MemoryDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  // Like a file, it grows when a container appends to it; only up to a bound a test or a fuzzer
  // can hold.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;
  if (offset > kLargest || bytes.size() > kLargest - offset) throw RunTimeError(err::kDiskFull);
  // Growth past the old end fills any gap before `offset` with zero bytes.
  if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size());
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
}

FdDevice::~FdDevice() {
  ::close(fd_);
}

void FdDevice::read(std::uint64_t offset, std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = host::retrying([&] {
      return ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    });
    // A short image ends before what its own tables promise: a device error, not a hang.
    if (n <= 0)
      throw RunTimeError(n == 0 ? err::kDeviceIoError
                                : host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
    // A short count is normal: if 200 of 512 bytes arrive, the next pass asks for 312 at offset +
    // 200.
    done += static_cast<std::size_t>(n);
  }
}

void FdDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = host::retrying([&] {
      return ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(offset + done));
    });
    if (n <= 0)
      throw RunTimeError(n == 0 ? err::kDiskFull
                                : host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
    done += static_cast<std::size_t>(n);
  }
  // Reached only after every byte is written; overwriting inside the file leaves the size
  // unchanged.
  size_ = std::max(size_, offset + bytes.size());
}

void FdDevice::flush() {
  if (::fsync(fd_) != 0)
    throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
}

std::uint64_t device_size(int fd, const struct stat& st) {
  // st_size doesn't give a block device's capacity, so the kernel is asked.
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
      throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
    return bytes;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace bootduet::disk::container
