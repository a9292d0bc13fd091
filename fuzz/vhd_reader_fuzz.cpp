// Dynamic and differencing VHDs of any content. The first byte says whether to write too,
// whether a length of 4 bytes follows that splits the rest into the child and the parent it
// names (else the parent is the same input again), and how much of the child the reader is
// handed as its head.
#include "disk/container/vhd_dynamic.h"
#include "fuzz/container_fuzz.h"
#include "host/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string parent = bytes;
  if ((data[0] & 2) != 0) {
    if (bytes.size() < 4) return 0;
    const std::size_t child = bootduet::host::load_le(bytes.data()) % bytes.size();
    parent = bytes.substr(4 + std::min(child, bytes.size() - 4));
    bytes = bytes.substr(4, child);
  }
  const bootduet::fuzz::MemoryOpener beside(parent);
  try {
    const auto disk = bootduet::fuzz::open_alike(
        [&](std::span<const char> head) {
          return std::make_unique<bootduet::disk::container::VhdDynamicDevice>(
              std::make_unique<bootduet::disk::container::MemoryDevice>(bytes),
              bootduet::disk::container::ParentSearch{&beside, 0, write}, write, head);
        },
        bootduet::fuzz::head_of(bytes, data[0] >> 2));
    if (disk) bootduet::fuzz::exercise(*disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
