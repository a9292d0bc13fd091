// Finding the FAT volume in an image or on a device: the image itself (a floppy or a
// partition), a partition of an MBR, or either of these inside a fixed-size VHD.
#pragma once

#include <cstdint>

#include "dos/fat/block_device.h"
#include "dos/fat/boot_sector.h"

namespace bootduet::dos::fat {

struct Extent {
  std::uint64_t offset = 0;  // bytes from the start of the device
  std::uint64_t length = 0;
};

// A volume found: where it lies and what its boot sector says.
struct LocatedVolume {
  Extent extent;
  Geometry geometry;
};

// Partition numbers are Linux's: 1-4 primary, 5 on the logical drives of the extended one.
inline constexpr int kDefaultPartition = 0;

// Where the volume lies, and its geometry. With the default, a FAT boot sector at the start is the
// volume; an MBR gives its active FAT partition, else its first FAT partition, primary before
// logical. Raises 72 when there is no usable FAT volume (dynamic VHD, VDI, qcow2, GPT, a bad boot
// sector) and 68 for a partition number that has no partition.
LocatedVolume locate_volume(BlockDevice& device, int partition = kDefaultPartition);

}  // namespace bootduet::dos::fat
