#include "disk/fat/file_saver.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "disk/fat/directory.h"
#include "errors/run_time_error.h"
#include "host/ascii_case.h"
#include "host/byte_order.h"

namespace bootduet::disk::fat {

using host::load_le;
using host::store_le;

namespace {

constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;
constexpr std::uint32_t kUnknownCount = 0xFFFFFFFF;

constexpr bool is_short_name_byte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// FAT32's free-cluster count and next-free hint, kept right after each change of the FAT.
class FsInfo {
 public:
  explicit FsInfo(Volume& volume) : volume_(volume) {
    const Geometry& g = volume.geometry();
    if (g.fsinfo_sector == 0) return;
    sector_.resize(g.bytes_per_sector);
    offset_ = std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector;
    volume.read(offset_, sector_);
    valid_ = load_le<std::uint32_t>(sector_.data()) == kFsInfoLead &&
             load_le<std::uint32_t>(sector_.data() + 484) == kFsInfoStruct;
  }

  std::optional<std::uint32_t> next_free_hint() const {
    if (!valid_) return std::nullopt;
    const std::uint32_t hint = load_le<std::uint32_t>(sector_.data() + 492);
    if (!volume_.is_data_cluster(hint)) return std::nullopt;
    return hint;
  }

  // The count goes down by what was taken and up by what was given back; an unknown count
  // stays unknown.
  void update(std::int64_t change, std::uint32_t last_taken) {
    if (!valid_) return;
    const std::uint32_t count = load_le<std::uint32_t>(sector_.data() + 488);
    if (count != kUnknownCount && count <= volume_.geometry().cluster_count) {
      const std::int64_t updated = std::int64_t{count} + change;
      store_le<std::uint32_t>(sector_.data() + 488,
                              static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                  updated, 0, volume_.geometry().cluster_count)));
    }
    if (last_taken != 0) store_le<std::uint32_t>(sector_.data() + 492, last_taken);
    volume_.write(offset_, sector_);
  }

 private:
  Volume& volume_;
  std::string sector_;
  std::uint64_t offset_ = 0;
  bool valid_ = false;
};

// `count` free clusters, searched from the hint onwards and then from the start. A free entry of
// a cluster that a chain reaches is a damaged FAT: taking it would write over that file or
// directory.
std::vector<std::uint32_t> free_clusters(Volume& volume, std::size_t count,
                                         std::optional<std::uint32_t> hint,
                                         const ClustersInUse& in_use) {
  std::vector<std::uint32_t> found;
  if (count == 0) return found;
  const std::uint32_t last = volume.geometry().last_cluster();
  const std::uint32_t start = hint.value_or(2);
  for (std::uint64_t i = 0; i <= last - 2u && found.size() < count; ++i) {
    const auto cluster = static_cast<std::uint32_t>(2 + (start - 2 + i) % (last - 1));
    if (volume.entry(cluster) != 0) continue;
    if (in_use.contains(cluster)) throw RunTimeError(err::kDeviceIoError);
    found.push_back(cluster);
  }
  if (found.size() < count) throw RunTimeError(err::kDiskFull);
  return found;
}

// The length of the old file's chain, which the save frees: no further than its size needs and
// the margin (the rest, if any, is left as lost clusters), and none of it reached by another
// chain. Its clusters are added to `in_use`, which finds a loop too.
std::uint64_t chain_to_free(Volume& volume, const DirEntry& file, ClustersInUse& in_use) {
  std::uint64_t length = 0;
  const std::uint64_t most = most_clusters_of(volume, file.size);
  for (std::uint32_t cluster = file.first_cluster; cluster != 0 && length < most;
       cluster = volume.next_in_chain(cluster)) {
    if (!volume.is_data_cluster(cluster) || in_use.contains(cluster)) {
      throw RunTimeError(err::kDeviceIoError);
    }
    in_use.files.insert(cluster);
    ++length;
  }
  return length;
}

// The data cluster that the byte at `offset` of the volume lies in; 0 before the data area
// (FAT12's and FAT16's fixed root directory).
std::uint32_t cluster_holding(const Volume& volume, std::uint64_t offset) {
  const Geometry& g = volume.geometry();
  const std::uint64_t sector = offset / g.bytes_per_sector;
  if (sector < g.first_data_sector) return 0;
  return static_cast<std::uint32_t>(2 + (sector - g.first_data_sector) / g.sectors_per_cluster);
}

// The directories that the path to a file passes through, its own directory last.
std::vector<DirectoryRef> directories_on(Volume& volume,
                                         const std::vector<std::string>& components) {
  std::vector<DirectoryRef> directories;
  for (std::size_t n = 1; n < components.size(); ++n) {
    const std::vector<std::string> prefix(components.begin(), components.begin() + n);
    directories.push_back(directory_of(volume, *look_up(volume, prefix).entry));
  }
  return directories;
}

// Frees `length` clusters of a chain, following it as it goes.
void free_chain(Volume& volume, std::uint32_t first, std::uint64_t length) {
  std::uint32_t cluster = first;
  for (std::uint64_t n = 0; n < length && cluster != 0; ++n) {
    const std::uint32_t next = volume.next_in_chain(cluster);
    volume.set_entry(cluster, 0);
    cluster = next;
  }
}

// Every cluster of a chain, end included; 57 for a chain that loops or leaves the volume.
std::vector<std::uint32_t> whole_chain(Volume& volume, std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  for (ChainWalk walk(volume, first); walk.cluster() != 0; walk.advance()) {
    chain.push_back(walk.cluster());
  }
  return chain;
}

// The first slot that a new entry may take (deleted or never used), if the directory has one.
// A never-used slot ends the directory: whatever stands in the slots after it is no entry. When
// the slot after it is not an end as well, `end_after` names that slot, which the save must make
// the end, or its bytes would become entries together with the new file.
struct FreeSlot {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> end_after;
};

std::optional<FreeSlot> free_slot(Volume& volume, DirectoryRef directory) {
  std::optional<FreeSlot> slot;
  bool at_end = false;
  for_each_slot(volume, directory, [&](std::uint64_t offset, const char* bytes) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (at_end) {
      if (first != 0x00) slot->end_after = offset;
      return false;
    }
    if (first == 0x00 || first == kDeletedSlot) {
      slot = FreeSlot{offset, std::nullopt};
      at_end = first == 0x00;
      return at_end;
    }
    return true;
  });
  return slot;
}

void write_content(Volume& volume, const std::vector<std::uint32_t>& clusters,
                   std::string_view content) {
  const std::uint32_t cluster_bytes = volume.geometry().cluster_bytes();
  std::string block(cluster_bytes, '\0');
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const std::size_t from = i * cluster_bytes;
    const std::size_t n =
        from < content.size() ? std::min<std::size_t>(cluster_bytes, content.size() - from) : 0;
    std::fill(block.begin(), block.end(), '\0');
    if (n != 0) std::memcpy(block.data(), content.data() + from, n);
    volume.write(volume.cluster_offset(clusters[i]), block);
  }
}

// What every save sets in the entry `e`: written now, and changed since the last backup.
void stamp_entry(char* e, DosTimestamp stamp) {
  e[11] = static_cast<char>(static_cast<unsigned char>(e[11]) | kArchive);
  store_le<std::uint16_t>(e + 22, stamp.time);
  store_le<std::uint16_t>(e + 24, stamp.date);
  store_le<std::uint16_t>(e + 18, stamp.date);  // last access
}

// Whether the old file of `plan` holds exactly `content`, in a chain of just the clusters that
// content needs: then the save has nothing to write but the entry.
bool holds_already(Volume& volume, const SavePlan& plan, std::string_view content) {
  if (!plan.slot || !plan.new_name.empty() || plan.old_size != content.size()) return false;
  const std::uint32_t cluster_bytes = volume.geometry().cluster_bytes();
  if (plan.old_length != (content.size() + cluster_bytes - 1) / cluster_bytes) return false;
  if (content.empty()) return plan.old_first == 0;
  std::string block(cluster_bytes, '\0');
  std::uint32_t cluster = plan.old_first;
  for (std::size_t from = 0;; from += cluster_bytes) {
    const std::size_t n = std::min<std::size_t>(cluster_bytes, content.size() - from);
    volume.read(volume.cluster_offset(cluster), std::span(block.data(), n));
    if (std::string_view(block.data(), n) != content.substr(from, n)) return false;
    // A chain longer than the file is mended by a save as any damage is: into new clusters.
    cluster = volume.next_in_chain(cluster);
    if (from + n == content.size()) return cluster == 0;
  }
}

void link_chain(Volume& volume, const std::vector<std::uint32_t>& clusters) {
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    volume.set_entry(clusters[i],
                     i + 1 < clusters.size() ? clusters[i + 1] : volume.end_of_chain());
  }
}

}  // namespace

DosTimestamp dos_timestamp(std::time_t when) {
  std::tm local{};
  // A time DOS cannot stamp is its first day, 1980-01-01.
  constexpr DosTimestamp kFirstDay{(0 << 9) | (1 << 5) | 1, 0};
  if (::localtime_r(&when, &local) == nullptr) return kFirstDay;
  int year = local.tm_year + 1900;
  if (year < 1980) return kFirstDay;
  year = std::min(year, 2107);
  DosTimestamp stamp;
  stamp.date =
      static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  stamp.time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                          std::min(local.tm_sec, 59) / 2);
  return stamp;
}

std::string short_name_field(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 ||
      (dot != std::string_view::npos && ext.empty())) {
    throw RunTimeError(err::kBadFileName);
  }
  std::string field(11, ' ');
  const auto put = [&](std::string_view part, std::size_t at) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = host::ascii_upper(part[i]);
      if (!is_short_name_byte(static_cast<unsigned char>(c))) throw RunTimeError(err::kBadFileName);
      field[at + i] = c;
    }
  };
  put(base, 0);
  put(ext, 8);
  if (static_cast<unsigned char>(field[0]) == kDeletedSlot) field[0] = 0x05;
  return field;
}

SavePlan plan_save(Volume& volume, const std::vector<std::string>& components) {
  if (components.empty()) throw RunTimeError(err::kPathFileAccessError);
  const Lookup found = look_up(volume, components);
  SavePlan plan(volume);
  if (found.entry) {
    if (found.entry->is_directory() || found.entry->is_read_only()) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    plan.slot = found.entry->offset;
  } else {
    plan.new_name = short_name_field(components.back());
    if (const std::optional<FreeSlot> free = free_slot(volume, found.parent)) {
      plan.slot = free->offset;
      plan.end_after = free->end_after;
    } else {
      if (found.parent.first_cluster == 0) throw RunTimeError(err::kTooManyFiles);
      plan.directory_chain = whole_chain(volume, found.parent.first_cluster);
      const std::uint64_t slots = (plan.directory_chain.size() + 1) *
                                  std::uint64_t{volume.geometry().cluster_bytes()} / kSlotBytes;
      if (slots > kMostSlots) throw RunTimeError(err::kTooManyFiles);
    }
  }
  // The whole volume is walked, as a disk checker would: a cluster that the FAT calls free and
  // a directory or file still reaches is found wherever that directory or file is.
  plan.in_use =
      clusters_in_use(volume, found.entry ? std::optional(found.entry->offset) : std::nullopt,
                      directories_on(volume, components));
  if (found.entry && found.entry->first_cluster != 0) {
    plan.old_first = found.entry->first_cluster;
    plan.old_length = chain_to_free(volume, *found.entry, plan.in_use);
    plan.old_size = found.entry->size;
  }
  // The directory cluster that the entry is written into, or the last one whose link a growing
  // directory changes, must be the directory's alone: a file's chain that a damaged FAT runs
  // through it would change with it.
  const std::uint32_t changed =
      plan.slot ? cluster_holding(volume, *plan.slot) : plan.directory_chain.back();
  if (plan.in_use.files.contains(changed)) throw RunTimeError(err::kDeviceIoError);
  if (plan.end_after && plan.in_use.files.contains(cluster_holding(volume, *plan.end_after))) {
    throw RunTimeError(err::kDeviceIoError);
  }
  return plan;
}

void save_file(Volume& volume, const std::vector<std::string>& components, std::string_view content,
               DosTimestamp stamp) {
  commit_save(volume, plan_save(volume, components), content, stamp);
}

// Write order of a save into a FAT volume (on a raw image, a partition, or a container's guest
// disk, whose own order lies beneath each write here). A flush stands only where the power-cut
// replay shows one is needed:
//  1. The new content into clusters the FAT calls free: a cut here changes nothing any chain
//     reaches. A new directory cluster, if the directory grows, is cleared and flushed before
//     step 2, since the directory reaches it as soon as the FAT links it.
//  2. The new chain (and the directory's longer one) in every FAT copy, then FAT32's free count
//     and hint; and if the new entry takes the directory's end and the slot after it lies in
//     another sector, that slot made the end (past the end it was no entry). Steps 1 and 2 may
//     reach the medium in either order: no entry names the new chain yet, so a cut leaves lost
//     clusters at worst and the old file whole. Flushed before step 3.
//  3. The entry's one sector: name, first cluster, size and dates together. A sector is written
//     whole or not at all, so the file is the old one or the new one. Flushed before step 4.
//  4. The old chain freed in every FAT copy, and the free count, with no flush: a cut before this
//     reaches the medium leaves only the old chain as lost clusters.
// A file whose bytes are the content already keeps its chain: its entry's sector alone is
// written, with the new date and time, unflushed (lost, it leaves the entry naming the same
// bytes).
void commit_save(Volume& volume, const SavePlan& plan, std::string_view content,
                 DosTimestamp stamp) {
  const Geometry& g = volume.geometry();
  if (holds_already(volume, plan, content)) {
    const std::uint64_t sector_start = *plan.slot / g.bytes_per_sector * g.bytes_per_sector;
    std::string sector(g.bytes_per_sector, '\0');
    volume.read(sector_start, sector);
    stamp_entry(sector.data() + (*plan.slot - sector_start), stamp);
    // No flush: lost to a power cut, the write leaves the entry as it was, naming the same bytes.
    volume.write(sector_start, sector);
    return;
  }
  const bool grow = !plan.slot;
  std::optional<std::uint64_t> slot = plan.slot;
  // Only the free clusters are left to check before the first write: their count needs the size.
  const std::size_t content_clusters = (content.size() + g.cluster_bytes() - 1) / g.cluster_bytes();
  FsInfo info(volume);
  std::vector<std::uint32_t> taken =
      free_clusters(volume, content_clusters + (grow ? 1 : 0), info.next_free_hint(), plan.in_use);
  std::optional<std::uint32_t> new_directory_cluster;
  if (grow) {
    new_directory_cluster = taken.back();
    taken.pop_back();
    slot = volume.cluster_offset(*new_directory_cluster);
  }

  // The new content, in clusters nothing refers to yet: the FAT may reach the medium before it,
  // since until the entry names the chain, the chain is only lost clusters. A cluster a directory
  // grows by is cleared first, though: the directory reaches it as soon as the FAT links it.
  write_content(volume, taken, content);
  if (new_directory_cluster) {
    write_content(volume, {*new_directory_cluster}, {});
    volume.flush();
  }

  // The new chain in every FAT copy; the old chain is still whole.
  link_chain(volume, taken);
  if (new_directory_cluster) {
    volume.set_entry(plan.directory_chain.back(), *new_directory_cluster);
    volume.set_entry(*new_directory_cluster, volume.end_of_chain());
  }
  volume.write_fat();
  const std::size_t allocated = taken.size() + (grow ? 1 : 0);
  info.update(-static_cast<std::int64_t>(allocated),
              allocated == 0 ? 0 : (grow ? *new_directory_cluster : taken.back()));

  const std::uint64_t sector_start = *slot / g.bytes_per_sector * g.bytes_per_sector;
  std::string sector(g.bytes_per_sector, '\0');
  // The slot after a new entry that took the directory's end becomes the end. Past the end it
  // is no entry yet, so in a sector of its own it is written with the chain, before the entry;
  // in the entry's sector it changes with the entry.
  if (plan.end_after && *plan.end_after / g.bytes_per_sector * g.bytes_per_sector != sector_start) {
    const std::uint64_t end_sector = *plan.end_after / g.bytes_per_sector * g.bytes_per_sector;
    volume.read(end_sector, sector);
    sector[*plan.end_after - end_sector] = '\0';
    volume.write(end_sector, sector);
  }
  // The content and its chain are on the medium before the entry names them.
  volume.flush();

  // One sector write makes the new file the file.
  volume.read(sector_start, sector);
  if (plan.end_after && *plan.end_after / g.bytes_per_sector * g.bytes_per_sector == sector_start) {
    sector[*plan.end_after - sector_start] = '\0';
  }
  char* e = sector.data() + (*slot - sector_start);
  if (!plan.new_name.empty()) {
    std::memset(e, 0, kSlotBytes);
    std::memcpy(e, plan.new_name.data(), 11);
    store_le<std::uint16_t>(e + 14, stamp.time);
    store_le<std::uint16_t>(e + 16, stamp.date);
  }
  stamp_entry(e, stamp);
  const std::uint32_t first = taken.empty() ? 0 : taken.front();
  if (g.type == FatType::kFat32) store_le<std::uint16_t>(e + 20, first >> 16);
  store_le<std::uint16_t>(e + 26, first & 0xFFFF);
  store_le<std::uint32_t>(e + 28, static_cast<std::uint32_t>(content.size()));
  volume.write(sector_start, sector);
  // The entry is on the medium before the old chain is given back: a FAT that reached it first
  // would have the old entry name free clusters.
  volume.flush();

  // The old chain is garbage now; a power cut before its release reaches the medium leaves only
  // lost clusters, so no flush follows (the next file's save, or the host, writes it).
  if (plan.old_length != 0) {
    free_chain(volume, plan.old_first, plan.old_length);
    volume.write_fat();
    info.update(static_cast<std::int64_t>(plan.old_length), 0);
  }
}

}  // namespace bootduet::disk::fat
