// The geometry a FAT boot sector describes, checked so that every later read stays inside the
// volume and the FAT can hold an entry for every cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace bootduet::disk::fat {

enum class FatType { kFat12, kFat16, kFat32 };

struct Geometry {
  FatType type = FatType::kFat12;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t fat_sectors = 0;   // of one copy
  std::uint32_t root_entries = 0;  // the fixed root directory of FAT12/16
  std::uint32_t root_sector = 0;   // where that root directory starts
  std::uint32_t first_data_sector = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1 exist
  std::uint32_t root_cluster = 0;   // FAT32's root directory
  std::uint32_t fsinfo_sector = 0;  // FAT32; 0 when there is none
  // FAT32 may turn mirroring off: then only the active copy is read and written. Mirrored, every
  // copy is written and the first is read.
  bool mirrored = true;
  std::uint32_t active_fat = 0;  // the copy that is read

  std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
  std::uint32_t last_cluster() const { return cluster_count + 1; }
  // The fixed root directory's length; 0 on FAT32.
  std::uint32_t root_sectors() const { return first_data_sector - root_sector; }
};

// The smallest part of a volume that holds a whole BIOS parameter block.
inline constexpr std::size_t kBootSectorBytes = 512;

// The 0x55 0xAA that ends a boot sector or a partition table.
bool has_boot_signature(std::span<const char> sector);

// The geometry, or nothing when the first 512 bytes of a volume are not a usable FAT boot
// sector or the volume would need more than `available` bytes for its boot sector, FATs and
// root directory. The type follows from the cluster count alone, as the FAT format says.
std::optional<Geometry> parse_boot_sector(std::span<const char> sector, std::uint64_t available);

}  // namespace bootduet::disk::fat
