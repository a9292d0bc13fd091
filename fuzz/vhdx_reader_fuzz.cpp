// The VHDX reader, its log replay and its writer on any image: opening it, reading the guest disk
// and writing into it must end in bytes or a run-time error, in bounded time and memory, and a
// write that succeeded reads back exactly, and again once the image is opened anew. A VHDX holds
// megabytes of zeros between its tables, so the input is sparse: the first byte picks whether to
// write; then the file's size in 64 KB units (one byte, at least 4 MB), then pieces laid over
// zeros, each a 3-byte offset in 512-byte sectors, a 2-byte length and its bytes. A parent
// the image names is the same image again, or, when the first byte's second bit is set, a
// second image: a 4-byte length splits the rest into the child's pieces and the parent's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "disk/container/block_device.h"
#include "disk/container/vhdx_device.h"
#include "errors/run_time_error.h"
#include "fuzz/container_fuzz.h"
#include "fuzz/growing_file.h"
#include "host/byte_order.h"

namespace {

using bootduet::disk::container::BlockDevice;

constexpr std::uint64_t kMostBytes = 48 * 1024 * 1024;

std::string image_of(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLeast = 4 * 1024 * 1024;
  std::string image(std::max<std::size_t>(kLeast, std::size_t{data[0]} * 65536), '\0');
  std::size_t at = 1;
  while (at + 5 <= size) {
    const std::size_t offset =
        (std::size_t{data[at]} | std::size_t{data[at + 1]} << 8 | std::size_t{data[at + 2]} << 16) *
        512;
    const std::size_t length = std::size_t{data[at + 3]} | std::size_t{data[at + 4]} << 8;
    at += 5;
    const std::size_t n = std::min(length, size - at);
    if (offset < image.size()) {
      std::memcpy(image.data() + offset, data + at, std::min(n, image.size() - offset));
    }
    at += n;
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool write = (data[0] & 1) != 0;
  const std::uint8_t* rest = data + 1;
  std::size_t child = size - 1;
  std::size_t parent_from = 0;
  if ((data[0] & 2) != 0) {
    if (size < 7) return 0;
    const std::size_t length = bootduet::host::load_le(reinterpret_cast<const char*>(rest));
    rest += 4;
    child = std::min(length, size - 5);
    parent_from = child;
  }
  if (child < 1) return 0;
  std::string image = image_of(rest, child);
  const bootduet::fuzz::MemoryOpener beside(
      parent_from == 0 || size - 5 - parent_from < 1
          ? image
          : image_of(rest + parent_from, size - 5 - parent_from));
  const auto open = [&](bool writable) {
    return std::make_unique<bootduet::disk::container::VhdxDevice>(
        std::make_unique<bootduet::fuzz::GrowingFile>(image, kMostBytes),
        bootduet::disk::container::VhdxParentSearch{&beside, 0, writable}, writable);
  };
  try {
    // Read only, the log is replayed in memory; for writing, into the file; both must read the
    // same disk.
    std::string before;
    {
      const auto disk = open(false);
      before.resize(static_cast<std::size_t>(std::min<std::uint64_t>(disk->size(), 65536)));
      disk->read(0, before);
      bootduet::fuzz::exercise(*disk, false);
    }
    if (!write) return 0;
    std::string after;
    {
      const auto disk = open(true);
      std::string replayed(before.size(), '\0');
      disk->read(0, replayed);
      if (replayed != before) std::abort();
      bootduet::fuzz::exercise(*disk, true);
      after.resize(before.size());
      disk->read(0, after);
    }
    // What the writer committed is what the image holds when opened again.
    std::string reread(after.size(), '\0');
    if (bootduet::test_support::error_of([&] { open(false)->read(0, reread); }) != 0 ||
        reread != after) {
      std::abort();
    }
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
