/*
 * Accesses are checked against the window's length, then shifted by its start and passed to the
 * inner device.
 */
#include "disk/container/window_device.h"

#include "errors/run_time_error.h"

namespace bootduet::disk::container {

void WindowDevice::check(std::uint64_t offset, std::size_t count) const {
  // Subtracting after the first test avoids the wrap that offset + count could have.
  if (offset > length_ || count > length_ - offset) throw RunTimeError(err::kDeviceIoError);
}

void WindowDevice::read(std::uint64_t offset, std::span<char> out) {
  check(offset, out.size());
  inner_->read(offset_ + offset, out);
}

void WindowDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  check(offset, bytes.size());
  inner_->write(offset_ + offset, bytes);
}

}  // namespace bootduet::disk::container
