// VDI images of any content: the first byte says whether to write too, and how much of the image
// the reader is handed as its head.
#include "disk/container/vdi_device.h"
#include "fuzz/container_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto disk = bootduet::fuzz::open_alike(
        [&](std::span<const char> head) {
          return std::make_unique<bootduet::disk::container::VdiDevice>(
              std::make_unique<bootduet::disk::container::MemoryDevice>(bytes), write, head);
        },
        bootduet::fuzz::head_of(bytes, data[0] >> 2));
    if (disk) bootduet::fuzz::exercise(*disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
