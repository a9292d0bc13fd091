// Dynamic and differencing VHDs of any content. The first byte says whether to write too, and
// whether a length of 4 bytes follows that splits the rest into the child and the parent it
// names (else the parent is the same input again).
#include "dos/container/byte_order.h"
#include "dos/container/vhd_dynamic.h"
#include "fuzz/container_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string parent = bytes;
  if ((data[0] & 2) != 0) {
    if (bytes.size() < 4) return 0;
    const std::size_t child = bootduet::dos::container::load_le(bytes.data()) % bytes.size();
    parent = bytes.substr(4 + std::min(child, bytes.size() - 4));
    bytes = bytes.substr(4, child);
  }
  const bootduet::fuzz::MemoryOpener beside(parent);
  try {
    bootduet::dos::container::VhdDynamicDevice disk(
        std::make_unique<bootduet::dos::container::MemoryDevice>(bytes), {&beside, 0, write},
        write);
    bootduet::fuzz::exercise(disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
