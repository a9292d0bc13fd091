// What every container fuzzer does with the device it opened from its input: reads must end in
// bytes or a run-time error in bounded time and memory, and a write that reported success must
// read back exactly. Files the image names are the input again, from memory. A reader handed the
// image's first bytes, as the opener does, must end exactly as one that reads them itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"

namespace bootduet::fuzz {

// Every name opens a file in memory holding the same bytes.
class MemoryOpener final : public disk::container::FileOpener {
 public:
  explicit MemoryOpener(std::string bytes) : bytes_(std::move(bytes)) {}
  Opened open_parent(const std::string& /*name*/) const override {
    Opened opened = open_part("", false);
    opened.beside = std::make_unique<MemoryOpener>(bytes_);
    return opened;
  }
  // Each file opened is another one: its inode is its place in the opening order.
  Opened open_part(const std::string& /*name*/, bool /*writable*/) const override {
    Opened opened;
    opened.file = std::make_unique<disk::container::MemoryDevice>(bytes_);
    opened.status.st_ino = ++opened_;
    return opened;
  }

 private:
  std::string bytes_;
  mutable ino_t opened_ = 0;
};

// The first bytes of `image`, as the opener reads them once and hands them to the reader, as many
// as `pick` says (from none to some 32 KB), so that a head may end anywhere in a reader's tables.
inline std::span<const char> head_of(const std::string& image, std::uint8_t pick) {
  return std::span(image).first(std::min<std::size_t>(image.size(), std::size_t{pick} * 521));
}

// The disk `open(head)` makes, after a check that opening it without the head ends alike: in the
// same error, or in disks of the same size whose first bytes read the same. Null when both fail.
template <typename Open>
std::unique_ptr<disk::container::BlockDevice> open_alike(const Open& open,
                                                         std::span<const char> head) {
  std::unique_ptr<disk::container::BlockDevice> plain;
  std::unique_ptr<disk::container::BlockDevice> headed;
  if (test_support::error_of([&] { plain = open(std::span<const char>()); }) !=
      test_support::error_of([&] { headed = open(head); })) {
    std::abort();
  }
  if (!headed) return nullptr;
  if (headed->size() != plain->size()) std::abort();
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(headed->size(), 4096));
  std::string a(n, '\0');
  std::string b(n, '\0');
  if (test_support::error_of([&] { plain->read(0, a); }) !=
          test_support::error_of([&] { headed->read(0, b); }) ||
      a != b) {
    std::abort();
  }
  return headed;
}

// Reads a bounded number of places spread over the disk, and when `write` writes two and reads
// them back.
inline void exercise(disk::container::BlockDevice& disk, bool write) {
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
