#include "disk/fat/volume_location.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::fat {

using host::load_le;

namespace {

constexpr std::uint64_t kSector = 512;
constexpr int kMostLogicalDrives = 128;

using Sector = std::array<char, kSector>;

Sector read_sector(container::BlockDevice& device, std::uint64_t offset) {
  Sector sector{};
  device.read(offset, sector);
  return sector;
}

struct Partition {
  int number = 0;
  unsigned type = 0;
  bool active = false;
  std::uint64_t start = 0;  // in 512-byte sectors
  std::uint64_t sectors = 0;
};

constexpr bool is_extended(unsigned type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// FAT12, FAT16 (small and large, CHS and LBA), FAT32 (CHS and LBA), and their hidden twins.
constexpr bool is_fat_type(unsigned type) {
  switch (type & ~0x10u) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

Partition entry_at(const Sector& table, int index) {
  const char* e = table.data() + 446 + 16 * index;
  Partition p;
  p.active = static_cast<unsigned char>(e[0]) == 0x80;
  p.type = static_cast<unsigned char>(e[4]);
  p.start = load_le<std::uint32_t>(e + 8);
  p.sectors = load_le<std::uint32_t>(e + 12);
  return p;
}

// A table that is an MBR: the signature, and every entry's status byte 0x00 or 0x80.
bool is_partition_table(const Sector& s) {
  if (!has_boot_signature(s)) return false;
  for (int i = 0; i < 4; ++i) {
    const auto status = static_cast<unsigned char>(s[446 + 16 * i]);
    if (status != 0x00 && status != 0x80) return false;
  }
  return true;
}

// The logical drives of the extended partition at `base`, numbered from 5. A chain that loops
// or leaves the disk ends the list.
void add_logical_drives(container::BlockDevice& device, std::uint64_t disk_length,
                        std::uint64_t base, std::vector<Partition>& out) {
  std::set<std::uint64_t> seen;
  std::uint64_t table_sector = base;
  for (int number = 5; number < 5 + kMostLogicalDrives; ++number) {
    if (!seen.insert(table_sector).second || table_sector >= disk_length / kSector) return;
    const Sector table = read_sector(device, table_sector * kSector);
    if (!has_boot_signature(table)) return;
    Partition logical = entry_at(table, 0);
    if (logical.type != 0) {
      logical.number = number;
      logical.start += table_sector;
      out.push_back(logical);
    }
    const Partition next = entry_at(table, 1);
    if (!is_extended(next.type) || next.start == 0) return;
    table_sector = base + next.start;
  }
}

std::vector<Partition> partitions(container::BlockDevice& device, std::uint64_t disk_length,
                                  const Sector& mbr) {
  std::vector<Partition> found;
  std::optional<std::uint64_t> extended;
  for (int i = 0; i < 4; ++i) {
    Partition p = entry_at(mbr, i);
    if (p.type == 0) continue;
    // A protective MBR: the disk is GPT.
    if (p.type == 0xEE) throw RunTimeError(err::kDiskMediaError);
    p.number = i + 1;
    found.push_back(p);
    if (is_extended(p.type) && !extended) extended = p.start;
  }
  if (extended) add_logical_drives(device, disk_length, *extended, found);
  return found;
}

// The volume in a partition. Tables count in 512-byte sectors, except on disks with 4096-byte
// logical sectors, where the partition's own boot sector is only found at 4096 times the start.
std::optional<LocatedVolume> volume_in(container::BlockDevice& device, std::uint64_t disk_length,
                                       const Partition& p) {
  for (const std::uint64_t unit : {std::uint64_t{512}, std::uint64_t{4096}}) {
    const std::uint64_t offset = p.start * unit;
    if (p.start == 0 || offset + kBootSectorBytes > disk_length) continue;
    const std::uint64_t length = std::min(p.sectors * unit, disk_length - offset);
    const Sector boot = read_sector(device, offset);
    if (const auto geometry = parse_boot_sector(boot, length)) {
      return LocatedVolume{Extent{offset, length}, *geometry};
    }
  }
  return std::nullopt;
}

}  // namespace

LocatedVolume locate_volume(container::BlockDevice& device, int partition) {
  if (device.size() < kSector) throw RunTimeError(err::kDiskMediaError);
  const Sector first = read_sector(device, 0);
  const std::uint64_t disk_length = device.size();
  if (const auto geometry = parse_boot_sector(first, disk_length)) {
    if (partition != kDefaultPartition) throw RunTimeError(err::kDeviceUnavailable);
    return LocatedVolume{Extent{0, disk_length}, *geometry};
  }
  if (!is_partition_table(first)) throw RunTimeError(err::kDiskMediaError);

  const std::vector<Partition> table = partitions(device, disk_length, first);
  if (partition != kDefaultPartition) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const Partition& p) { return p.number == partition; });
    if (it == table.end() || is_extended(it->type)) throw RunTimeError(err::kDeviceUnavailable);
    if (const auto located = volume_in(device, disk_length, *it)) return *located;
    throw RunTimeError(err::kDiskMediaError);
  }
  // The active FAT partition first, then the others in table order.
  std::vector<const Partition*> order;
  for (const Partition& p : table) {
    if (p.active && is_fat_type(p.type)) order.push_back(&p);
  }
  for (const Partition& p : table) {
    if (!p.active && is_fat_type(p.type)) order.push_back(&p);
  }
  for (const Partition* p : order) {
    if (const auto located = volume_in(device, disk_length, *p)) return *located;
  }
  throw RunTimeError(err::kDiskMediaError);
}

}  // namespace bootduet::disk::fat
