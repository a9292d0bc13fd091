// A VHDX's region table and metadata region: where its block allocation table and metadata lie,
// and what the metadata items say of the disk (its block size, size, sector sizes, parent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/vhdx_format.h"

namespace bootduet::disk::container::vhdx {

struct Region {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Regions {
  Region bat;
  Region metadata;
};

// The region table: the first copy when it is valid, else the second. A table that names a
// region this program does not know as required raises 72; one that lacks the BAT or the
// metadata, or names either twice or outside whole megabytes from the first on, 57.
Regions read_regions(BlockDevice& file);

// A parent locator's entries, as UTF-8.
struct ParentLocator {
  std::string linkage;   // parent_linkage: the parent's DataWriteGuid, as text
  std::string linkage2;  // parent_linkage2, when there is one
  std::string relative_path;
  std::string volume_path;
  std::string absolute_win32_path;
};

// The names to look for a parent by, best first: the relative path, the absolute Windows path
// (its drive letter dropped), then each one's bare name (a disk copied from another machine keeps
// its old paths); Windows separators turned.
std::vector<std::string> parent_names(const ParentLocator& locator);

struct Metadata {
  std::uint32_t block_size = 0;
  bool leave_blocks_allocated = false;
  bool has_parent = false;
  std::uint64_t disk_size = 0;
  std::uint32_t logical_sector_size = 0;
  std::uint32_t physical_sector_size = 0;
  ParentLocator parent;
};

// The metadata items of the region. An item this program does not know that is marked required
// raises 72; a missing or contradicting item 57.
Metadata read_metadata(BlockDevice& file, const Region& region);

}  // namespace bootduet::disk::container::vhdx
