// Finding the FAT volume on a disk (an image's guest disk, or a device): the disk itself (a floppy
// or a partition), or a partition of an MBR.
#pragma once

#include <cstdint>

#include "disk/container/block_device.h"
#include "disk/fat/boot_sector.h"

namespace bootduet::disk::fat {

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
// logical. Raises 72 when there is no usable FAT volume (a bad boot sector, GPT) and 68 for a
// partition number that has no partition.
LocatedVolume locate_volume(container::BlockDevice& device, int partition = kDefaultPartition);

}  // namespace bootduet::disk::fat
