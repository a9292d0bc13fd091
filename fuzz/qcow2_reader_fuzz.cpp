// The qcow2 reader and writer on any image: opening it, reading the guest disk and writing into
// it must end in bytes or a run-time error, in bounded time and memory, never outside the file,
// and a write that succeeded reads back exactly. The first byte picks whether and where a write
// goes (and how much of the image the header's reader is handed as its head, which must make no
// difference); the rest is the image, whose backing file (if it names one) is a small disk of its
// own, and whose data file (if it names one) starts empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "disk/container/block_device.h"
#include "disk/container/qcow2_device.h"
#include "disk/container/qcow2_header.h"
#include "errors/run_time_error.h"
#include "fuzz/container_fuzz.h"
#include "fuzz/growing_file.h"

namespace {

using bootduet::disk::container::BlockDevice;

constexpr std::uint64_t kMostBytes = 64 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
  auto file = std::make_unique<bootduet::fuzz::GrowingFile>(image, kMostBytes);
  // The header read from the head the opener hands on is the one read from the file.
  bootduet::disk::container::Qcow2Header header;
  bootduet::disk::container::Qcow2Header from_head;
  const int read = bootduet::test_support::error_of(
      [&] { header = bootduet::disk::container::read_qcow2_header(*file); });
  if (bootduet::test_support::error_of([&] {
        from_head = bootduet::disk::container::read_qcow2_header(
            *file, bootduet::fuzz::head_of(image, choice & 0x3F));
      }) != read ||
      header != from_head) {
    std::abort();
  }
  if (read != 0) return 0;
  try {
    std::unique_ptr<BlockDevice> backing;
    if (!header.backing_file.empty()) {
      backing = std::make_unique<bootduet::disk::container::MemoryDevice>(std::string(70000, 'b'));
    }
    // A data file, when the header names one: an empty file that grows as written, as qemu-img
    // makes it.
    std::string data_bytes;
    std::unique_ptr<BlockDevice> data_file;
    if (!header.data_file.empty()) {
      data_file = std::make_unique<bootduet::fuzz::GrowingFile>(data_bytes, kMostBytes);
    }
    bootduet::disk::container::Qcow2Device disk(std::move(file), header, std::move(backing),
                                                std::move(data_file));
    const std::uint64_t disk_size = disk.size();
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(disk_size, 64 * 1024)),
                       '\0');
    disk.read(0, buffer);
    if ((choice & 0x80) != 0 && disk_size > 0) {
      // A write of a few sectors somewhere in the first megabyte, then read back.
      const std::uint64_t offset = std::min<std::uint64_t>((choice & 0x7F) * 7937, disk_size - 1);
      const std::string written(
          static_cast<std::size_t>(std::min<std::uint64_t>(3000, disk_size - offset)), 'w');
      disk.write(offset, written);
      disk.flush();
      std::string back(written.size(), '\0');
      disk.read(offset, back);
      if (back != written) std::abort();
    }
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
