// VMDK sparse extents and descriptor files of any content: the first byte says whether to write
// too, which of the two the input is and how much of it the reader is handed as its head; a
// descriptor's extents are the same input again.
#include "disk/container/vmdk_disk.h"
#include "disk/container/vmdk_sparse.h"
#include "fuzz/container_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  const bool descriptor = (data[0] & 2) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bootduet::fuzz::MemoryOpener beside(bytes);
  try {
    const auto disk = bootduet::fuzz::open_alike(
        [&](std::span<const char> head) -> std::unique_ptr<bootduet::disk::container::BlockDevice> {
          auto file = std::make_unique<bootduet::disk::container::MemoryDevice>(bytes);
          if (descriptor) {
            return bootduet::disk::container::open_vmdk(std::move(file), beside, write, head);
          }
          return std::make_unique<bootduet::disk::container::VmdkSparseDevice>(std::move(file),
                                                                               write, head);
        },
        bootduet::fuzz::head_of(bytes, data[0] >> 2));
    if (disk) bootduet::fuzz::exercise(*disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
