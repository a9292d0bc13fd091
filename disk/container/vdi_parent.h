// Finding a differencing VDI's parent as VirtualBox does, by UUID: through the media registry of
// the machine's .vbox file in the child's folder or the one above, else among the .vdi files of
// those two folders. The parent is opened only for reading, and is itself a VDI of any kind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "disk/container/block_device.h"
#include "disk/container/vdi_device.h"

namespace bootduet::disk::container {

// What a child records of its parent: the parent's own UUID and that of its last change, 16 bytes
// each as the header holds them.
struct VdiLink {
  std::string uuid;
  std::string modification;
};

// No real machine has a chain of snapshots this long.
inline constexpr std::size_t kDeepestVdiChain = 64;

// The parent `link` names, searched through `chain.beside`; `chain.passed` holds the child's own
// UUID last. A parent not found, one changed since the child was made, a loop or a chain deeper
// than kDeepestVdiChain raises 72 with the reason.
std::unique_ptr<BlockDevice> open_vdi_parent(const VdiLink& link, const VdiChain& chain);

// A UUID of a VDI header as VirtualBox writes it: "01234567-89ab-cdef-0123-456789abcdef", its
// first three fields stored little-endian.
std::string vdi_uuid_text(std::string_view bytes);

}  // namespace bootduet::disk::container
