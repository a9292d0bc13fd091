/*
 * Turns the bytes of a boot sector into a Geometry, or into nothing at the first check that fails.
 * The ranges are tested before the divisions, so no divisor is zero; then the layout, the cluster
 * count and the type follow from one another. FAT32's own fields are read only once the type is
 * known, and the last checks hold the result against the FAT's capacity and the bytes available.
 */
#include "disk/fat/boot_sector.h"

#include "host/byte_order.h"

namespace bootduet::disk::fat {

using host::load_le;

namespace {

constexpr bool is_power_of_two(std::uint32_t n) {
  // Clearing the lowest set bit leaves 0 only for a power of two: 512 & 511 is 0, but 768 & 767 is
  // 512.
  return n != 0 && (n & (n - 1)) == 0;
}

// Bits per FAT entry.
constexpr std::uint64_t entry_bits(FatType type) {
  return type == FatType::kFat12 ? 12 : type == FatType::kFat16 ? 16 : 32;
}

}  // namespace

bool has_boot_signature(std::span<const char> sector) {
  return sector.size() >= kBootSectorBytes && static_cast<unsigned char>(sector[510]) == 0x55 &&
         static_cast<unsigned char>(sector[511]) == 0xAA;
}

std::optional<Geometry> parse_boot_sector(std::span<const char> sector, std::uint64_t available) {
  if (sector.size() < kBootSectorBytes) return std::nullopt;
  const char* s = sector.data();
  const auto jump = static_cast<unsigned char>(s[0]);
  if (jump != 0xEB && jump != 0xE9) return std::nullopt;
  if (!has_boot_signature(sector)) return std::nullopt;
  Geometry g;
  g.bytes_per_sector = load_le<std::uint16_t>(s + 11);
  g.sectors_per_cluster = static_cast<unsigned char>(s[13]);
  g.reserved_sectors = load_le<std::uint16_t>(s + 14);
  g.fat_count = static_cast<unsigned char>(s[16]);
  g.root_entries = load_le<std::uint16_t>(s + 17);
  const std::uint32_t total16 = load_le<std::uint16_t>(s + 19);
  const std::uint32_t fat16_sectors = load_le<std::uint16_t>(s + 22);
  const std::uint32_t total32 = load_le<std::uint32_t>(s + 32);
  // The 16-bit count is 0 when the volume's size is in the 32-bit field instead.
  g.total_sectors = total16 != 0 ? total16 : total32;
  g.fat_sectors = fat16_sectors != 0 ? fat16_sectors : load_le<std::uint32_t>(s + 36);

  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 ||
      !is_power_of_two(g.bytes_per_sector)) {
    return std::nullopt;
  }
  if (!is_power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) return std::nullopt;
  if (g.reserved_sectors == 0 || g.fat_count == 0 || g.fat_sectors == 0) return std::nullopt;
  if (g.total_sectors == 0) return std::nullopt;

  // Rounded up to whole sectors: 224 entries take 7168 bytes, 14 sectors of 512.
  const std::uint64_t root_sectors =
      (std::uint64_t{g.root_entries} * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
  const std::uint64_t data_start =
      std::uint64_t{g.reserved_sectors} + std::uint64_t{g.fat_count} * g.fat_sectors + root_sectors;
  if (data_start >= g.total_sectors) return std::nullopt;
  const std::uint64_t clusters = (g.total_sectors - data_start) / g.sectors_per_cluster;
  // At this limit the last cluster is 0x0FFFFFF6, just below FAT32's bad-cluster mark.
  if (clusters == 0 || clusters > 0x0FFFFFF5) return std::nullopt;
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  // A floppy of 2880 sectors with 33 before its data and one sector a cluster has 2847 clusters:
  // FAT12.
  g.type = clusters < 4085 ? FatType::kFat12 : clusters < 65525 ? FatType::kFat16 : FatType::kFat32;
  // The 32-bit product cannot wrap: data_start, computed in 64 bits, was found below the 32-bit
  // total_sectors.
  g.root_sector = static_cast<std::uint32_t>(g.reserved_sectors + g.fat_count * g.fat_sectors);
  g.first_data_sector = static_cast<std::uint32_t>(data_start);

  if (g.type == FatType::kFat32) {
    // FAT32 has no fixed root directory; its root is a cluster chain.
    if (g.root_entries != 0 || fat16_sectors != 0) return std::nullopt;
    g.root_cluster = load_le<std::uint32_t>(s + 44);
    if (g.root_cluster < 2 || g.root_cluster > g.last_cluster()) return std::nullopt;
    const std::uint32_t fsinfo = load_le<std::uint16_t>(s + 48);
    // A number outside the reserved sectors would point into a FAT or beyond, so it counts as no
    // FSInfo sector.
    g.fsinfo_sector = (fsinfo != 0 && fsinfo != 0xFFFF && fsinfo < g.reserved_sectors) ? fsinfo : 0;
    const std::uint32_t flags = load_le<std::uint16_t>(s + 40);
    // Bit 7: no mirroring, only the FAT numbered in bits 0-3 is in use.
    if ((flags & 0x80) != 0) {
      g.mirrored = false;
      g.active_fat = flags & 0x0F;
    }
    if (g.active_fat >= g.fat_count) return std::nullopt;
  } else if (g.root_entries == 0) {
    return std::nullopt;
  }
  // Every cluster needs its entry in the FAT, else a lookup would read past the table.
  const std::uint64_t fat_bits = std::uint64_t{g.fat_sectors} * g.bytes_per_sector * 8;
  // Entries 0 and 1 belong to no cluster, hence the 2: a 512-byte FAT12 table holds 341 entries,
  // enough for 339 clusters.
  if (fat_bits < (std::uint64_t{g.cluster_count} + 2) * entry_bits(g.type)) return std::nullopt;
  // The tables must be in the image; a data cluster past its end is found when it is read.
  if (std::uint64_t{g.first_data_sector} * g.bytes_per_sector > available) return std::nullopt;
  return g;
}

}  // namespace bootduet::disk::fat
