// What every container fuzzer does with the device it opened from its input: reads must end in
// bytes or a run-time error in bounded time and memory, and a write that reported success must
// read back exactly. Files the image names are the input again, from memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "dos/container/block_device.h"
#include "dos/container/file_opener.h"
#include "errors/run_time_error.h"

namespace bootduet::fuzz {

// Every name opens a file in memory holding the same bytes.
class MemoryOpener final : public dos::container::FileOpener {
 public:
  explicit MemoryOpener(std::string bytes) : bytes_(std::move(bytes)) {}
  Opened open(const std::string& /*name*/, bool /*writable*/) const override {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, bytes_.data(), bytes_.size()) != static_cast<ssize_t>(bytes_.size())) {
      std::abort();
    }
    return {std::make_unique<dos::container::FdDevice>(fd, bytes_.size()),
            std::make_unique<MemoryOpener>(bytes_)};
  }

 private:
  std::string bytes_;
};

// Reads a bounded number of places spread over the disk, and when `write` writes two and reads
// them back.
inline void exercise(dos::container::BlockDevice& disk, bool write) {
  const std::uint64_t size = disk.size();
  std::string buffer(4096, '\0');
  for (std::uint64_t i = 0; i < 32; ++i) {
    const std::uint64_t at = size / 32 * i;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(4096, size - at));
    disk.read(at, std::span(buffer.data(), n));
  }
  if (!write) return;
  const std::string pattern(3000, 'w');
  const std::uint64_t places[] = {0, size / 2 / 512 * 512 + 100};
  for (const std::uint64_t at : places) {
    if (at + pattern.size() > size) continue;
    disk.write(at, pattern);
  }
  disk.flush();
  for (const std::uint64_t at : places) {
    if (at + pattern.size() > size) continue;
    std::string back(pattern.size(), '\0');
    disk.read(at, back);
    if (back != pattern) std::abort();  // the write said it succeeded
  }
}

}  // namespace bootduet::fuzz
