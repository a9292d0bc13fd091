// VMDK sparse extents and descriptor files of any content: the first byte says whether to write
// too and which of the two the input is; a descriptor's extents are the same input again.
#include "dos/container/vmdk_descriptor.h"
#include "dos/container/vmdk_sparse.h"
#include "fuzz/container_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  const bool descriptor = (data[0] & 2) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bootduet::fuzz::MemoryOpener beside(bytes);
  try {
    std::unique_ptr<bootduet::dos::container::BlockDevice> disk;
    if (descriptor) {
      disk = bootduet::dos::container::open_vmdk_descriptor(
          std::make_unique<bootduet::dos::container::MemoryDevice>(bytes), beside, write, false);
    } else {
      disk = std::make_unique<bootduet::dos::container::VmdkSparseDevice>(
          std::make_unique<bootduet::dos::container::MemoryDevice>(bytes), write);
    }
    bootduet::fuzz::exercise(*disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
