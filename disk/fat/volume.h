// An open FAT volume: its geometry, its bytes, and its file allocation table, read in runs of
// sectors as chains are followed and written back into every copy.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "disk/container/block_device.h"
#include "disk/fat/boot_sector.h"
#include "disk/fat/volume_location.h"

namespace bootduet::disk::fat {

class Volume {
 public:
  // The volume that locate_volume found on `device`.
  Volume(container::BlockDevice& device, const LocatedVolume& located)
      : device_(device), extent_(located.extent), geometry_(located.geometry) {}

  const Geometry& geometry() const { return geometry_; }

  // Bytes of the volume, counted from its start; 57 outside the extent.
  void read(std::uint64_t offset, std::span<char> out);
  void write(std::uint64_t offset, std::span<const char> bytes);
  void flush() { device_.flush(); }
  // `size` bytes of a directory at `offset`, read once and kept until anything is written to the
  // volume (up to a bound), so that the lookup of a second file in a volume held open reads no
  // directory again. What is returned stays valid whatever happens to the volume after.
  std::shared_ptr<const std::string> directory_block(std::uint64_t offset, std::size_t size);
  std::uint64_t cluster_offset(std::uint32_t cluster) const;

  bool is_data_cluster(std::uint32_t value) const {
    return value >= 2 && value <= geometry_.last_cluster();
  }
  bool is_end_of_chain(std::uint32_t value) const;
  std::uint32_t end_of_chain() const;

  // The FAT entry of a data cluster, as read from the copy in use (with changes not yet written).
  std::uint32_t entry(std::uint32_t cluster);
  // Changes an entry in memory; write_fat puts every change into every copy.
  void set_entry(std::uint32_t cluster, std::uint32_t value);
  void write_fat();

  // The next cluster of a chain, or 0 at its end; 57 for a free, bad, reserved or out-of-volume
  // entry in the chain.
  std::uint32_t next_in_chain(std::uint32_t cluster);

 private:
  // The FAT in use from `offset` to the end of its sector; `change` marks that sector to be
  // written back by write_fat.
  char* fat_bytes(std::uint64_t offset, bool change);
  unsigned char fat_byte(std::uint64_t offset) {
    return static_cast<unsigned char>(*fat_bytes(offset, false));
  }

  struct CachedSector {
    std::string bytes;
    bool dirty = false;
    std::list<std::uint32_t>::iterator in_clean;  // its place in clean_ while it is clean
  };
  CachedSector& fat_sector(std::uint32_t index);
  void mark_clean(std::uint32_t index, CachedSector& sector);

  container::BlockDevice& device_;
  Extent extent_;
  Geometry geometry_;
  static constexpr std::uint32_t kFirstFatRunSectors = 8;
  static constexpr std::uint32_t kMostFatRunBytes = 64 * 1024;
  std::uint32_t fat_run_ = 0;      // the sectors the last read of the FAT took
  std::uint32_t fat_run_end_ = 0;  // the sector after them
  std::unordered_map<std::uint32_t, CachedSector> fat_cache_;  // sectors of the FAT in use
  // The unchanged sectors, oldest first: the next to drop is at the front, found in constant time.
  std::list<std::uint32_t> clean_;
  std::set<std::uint32_t> dirty_;  // in order, so that write_fat joins neighbours
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> directory_blocks_;
  std::size_t directory_bytes_ = 0;  // what directory_blocks_ holds
};

// Follows a chain from its first cluster, one cluster per call, and raises 57 as soon as the
// chain comes back to a cluster it has passed: no chain can make a walk endless.
class ChainWalk {
 public:
  ChainWalk(Volume& volume, std::uint32_t first);
  // The current cluster; 0 once the chain has ended.
  std::uint32_t cluster() const { return cluster_; }
  void advance();

 private:
  void visit();
  Volume& volume_;
  std::uint32_t cluster_;
  // The clusters passed: as many as the walk took, never a bit for every cluster of the volume.
  std::unordered_set<std::uint32_t> seen_;
};

}  // namespace bootduet::disk::fat
