#include "disk/fat/volume.h"

#include <algorithm>

#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::fat {

using host::load_le;
using host::store_le;

void Volume::read(std::uint64_t offset, std::span<char> out) {
  if (offset > extent_.length || out.size() > extent_.length - offset) {
    throw RunTimeError(err::kDeviceIoError);
  }
  device_.read(extent_.offset + offset, out);
}

void Volume::write(std::uint64_t offset, std::span<const char> bytes) {
  if (offset > extent_.length || bytes.size() > extent_.length - offset) {
    throw RunTimeError(err::kDeviceIoError);
  }
  directory_blocks_.clear();
  directory_bytes_ = 0;
  device_.write(extent_.offset + offset, bytes);
}

std::shared_ptr<const std::string> Volume::directory_block(std::uint64_t offset, std::size_t size) {
  const auto found = directory_blocks_.find(offset);
  if (found != directory_blocks_.end() && found->second->size() == size) return found->second;
  auto block = std::make_shared<std::string>(size, '\0');
  read(offset, *block);
  // The directories on a path are kept, never a whole huge one.
  constexpr std::size_t kMostDirectoryBytes = std::size_t{256} << 10;
  if (directory_bytes_ + size <= kMostDirectoryBytes) {
    if (found != directory_blocks_.end()) directory_bytes_ -= found->second->size();
    directory_blocks_.insert_or_assign(offset, block);
    directory_bytes_ += size;
  }
  return block;
}

std::uint64_t Volume::cluster_offset(std::uint32_t cluster) const {
  return (std::uint64_t{geometry_.first_data_sector} +
          std::uint64_t{cluster - 2} * geometry_.sectors_per_cluster) *
         geometry_.bytes_per_sector;
}

bool Volume::is_end_of_chain(std::uint32_t value) const {
  switch (geometry_.type) {
    case FatType::kFat12:
      return value >= 0xFF8;
    case FatType::kFat16:
      return value >= 0xFFF8;
    case FatType::kFat32:
      return value >= 0x0FFFFFF8;
  }
  return true;
}

std::uint32_t Volume::end_of_chain() const {
  switch (geometry_.type) {
    case FatType::kFat12:
      return 0xFFF;
    case FatType::kFat16:
      return 0xFFFF;
    case FatType::kFat32:
      return 0x0FFFFFFF;
  }
  return 0x0FFFFFFF;
}

Volume::CachedSector& Volume::fat_sector(std::uint32_t index) {
  auto it = fat_cache_.find(index);
  if (it != fat_cache_.end()) return it->second;
  // Read in runs: a few sectors where a chain is followed, and twice as many each time the next
  // miss comes right after the last run, as a census or a search for free clusters passing the
  // whole FAT does, up to a bound.
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  const std::uint32_t most_run = std::max<std::uint32_t>(1, kMostFatRunBytes / sector_bytes);
  fat_run_ = index == fat_run_end_ ? std::min(most_run, std::max<std::uint32_t>(1, 2 * fat_run_))
                                   : std::min(most_run, kFirstFatRunSectors);
  const std::uint32_t count =
      index < geometry_.fat_sectors ? std::min(fat_run_, geometry_.fat_sectors - index) : 1;
  fat_run_end_ = index + count;
  // A search for free clusters may pass the whole FAT: keep what is changed, and a few
  // megabytes of the rest, so that a large volume costs no more memory than a small one.
  constexpr std::size_t kMostCleanSectors = 1024;
  while (!clean_.empty() && clean_.size() + count > kMostCleanSectors) {
    fat_cache_.erase(clean_.front());
    clean_.pop_front();
  }
  std::string bytes(std::size_t{count} * sector_bytes, '\0');
  const std::uint64_t sector = std::uint64_t{geometry_.reserved_sectors} +
                               std::uint64_t{geometry_.active_fat} * geometry_.fat_sectors + index;
  read(sector * sector_bytes, bytes);
  for (std::uint32_t n = 0; n < count; ++n) {
    // A sector kept already, changed perhaps, stays as it is.
    if (fat_cache_.count(index + n) != 0) continue;
    CachedSector cached;
    cached.bytes = bytes.substr(std::size_t{n} * sector_bytes, sector_bytes);
    const auto placed = fat_cache_.emplace(index + n, std::move(cached)).first;
    mark_clean(index + n, placed->second);
  }
  return fat_cache_.at(index);
}

void Volume::mark_clean(std::uint32_t index, CachedSector& sector) {
  sector.dirty = false;
  sector.in_clean = clean_.insert(clean_.end(), index);
}

char* Volume::fat_bytes(std::uint64_t offset, bool change) {
  const auto index = static_cast<std::uint32_t>(offset / geometry_.bytes_per_sector);
  CachedSector& sector = fat_sector(index);
  if (change && !sector.dirty) {
    clean_.erase(sector.in_clean);
    sector.dirty = true;
    dirty_.insert(index);
  }
  return sector.bytes.data() + offset % geometry_.bytes_per_sector;
}

// FAT16 and FAT32 entries are aligned to their size, so one never crosses a sector; a FAT12
// entry may, and is taken a byte at a time.
std::uint32_t Volume::entry(std::uint32_t cluster) {
  const std::uint64_t n = cluster;
  switch (geometry_.type) {
    case FatType::kFat12: {
      const std::uint64_t at = n + n / 2;
      const std::uint32_t pair = fat_byte(at) | std::uint32_t{fat_byte(at + 1)} << 8;
      return (n & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::kFat16:
      return load_le<std::uint16_t>(fat_bytes(2 * n, false));
    case FatType::kFat32:
      return load_le<std::uint32_t>(fat_bytes(4 * n, false)) & 0x0FFFFFFF;
  }
  return 0;
}

void Volume::set_entry(std::uint32_t cluster, std::uint32_t value) {
  const std::uint64_t n = cluster;
  switch (geometry_.type) {
    case FatType::kFat12: {
      const std::uint64_t at = n + n / 2;
      if ((n & 1) != 0) {
        const unsigned char low = fat_byte(at);
        *fat_bytes(at, true) = static_cast<char>((low & 0x0F) | (value & 0x0F) << 4);
        *fat_bytes(at + 1, true) = static_cast<char>((value >> 4) & 0xFF);
      } else {
        *fat_bytes(at, true) = static_cast<char>(value & 0xFF);
        const unsigned char high = fat_byte(at + 1);
        *fat_bytes(at + 1, true) = static_cast<char>((high & 0xF0) | ((value >> 8) & 0x0F));
      }
      return;
    }
    case FatType::kFat16:
      store_le<std::uint16_t>(fat_bytes(2 * n, true), value & 0xFFFF);
      return;
    case FatType::kFat32: {
      // The top four bits are reserved and kept as they are.
      char* p = fat_bytes(4 * n, true);
      store_le<std::uint32_t>(p, (value & 0x0FFFFFFF) | (load_le<std::uint32_t>(p) & 0xF0000000));
      return;
    }
  }
}

void Volume::write_fat() {
  // Neighbouring changed sectors go out in one write, so that a FAT12 entry that straddles two
  // sectors is never left half old and half new by a kill between them.
  for (auto it = dirty_.begin(); it != dirty_.end();) {
    const std::uint32_t first = *it;
    std::string run;
    std::uint32_t next = first;
    for (; it != dirty_.end() && *it == next; ++it, ++next) run += fat_cache_.at(*it).bytes;
    for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
      if (!geometry_.mirrored && copy != geometry_.active_fat) continue;
      const std::uint64_t sector = std::uint64_t{geometry_.reserved_sectors} +
                                   std::uint64_t{copy} * geometry_.fat_sectors + first;
      write(sector * geometry_.bytes_per_sector, run);
    }
  }
  for (const std::uint32_t index : dirty_) mark_clean(index, fat_cache_.at(index));
  dirty_.clear();
}

std::uint32_t Volume::next_in_chain(std::uint32_t cluster) {
  const std::uint32_t next = entry(cluster);
  if (is_end_of_chain(next)) return 0;
  if (!is_data_cluster(next)) throw RunTimeError(err::kDeviceIoError);
  return next;
}

ChainWalk::ChainWalk(Volume& volume, std::uint32_t first) : volume_(volume), cluster_(first) {
  if (first != 0 && !volume_.is_data_cluster(first)) throw RunTimeError(err::kDeviceIoError);
  visit();
}

void ChainWalk::visit() {
  if (cluster_ == 0) return;
  if (!seen_.insert(cluster_).second) throw RunTimeError(err::kDeviceIoError);
}

void ChainWalk::advance() {
  if (cluster_ == 0) return;
  cluster_ = volume_.next_in_chain(cluster_);
  visit();
}

}  // namespace bootduet::disk::fat
