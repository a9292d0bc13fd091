/*
 * Finds paths in FAT directories. look_up goes down a path one component at a time, find_entry
 * searches one directory, and for_each_slot feeds it the slots, from the fixed root's sectors or
 * from a cluster chain. Long-name slots passed on the way are gathered until the next short entry
 * claims or discards them, so slots must be visited in their order on disk.
 */
#include "disk/fat/directory.h"

#include <array>

#include "errors/run_time_error.h"
#include "host/ascii_case.h"
#include "host/byte_order.h"
#include "host/utf8.h"

namespace bootduet::disk::fat {

using host::load_le;

namespace {

std::string trimmed(std::string_view field) {
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == ' ') --end;
  return std::string(field.substr(0, end));
}

// The dot goes in only before an extension, so the entries "." and ".." keep those names and a
// path component ".." can match.
std::string short_name_of(const char* slot) {
  std::string base = trimmed(std::string_view(slot, 8));
  // 0x05 stands for a first byte of 0xE5, which would mark the slot deleted.
  if (!base.empty() && static_cast<unsigned char>(base[0]) == 0x05)
    base[0] = static_cast<char>(0xE5);
  const std::string ext = trimmed(std::string_view(slot + 8, 3));
  return ext.empty() ? base : base + "." + ext;
}

// The long name being gathered from the slots before a short entry; they come last part first.
class LongName {
 public:
  // The slot marked 0x40 comes first and carries the highest part number, which fixes the name's
  // length. Each later slot must count down by one and repeat the checksum, else all that was
  // gathered is dropped.
  void take(const char* slot) {
    const auto order = static_cast<unsigned char>(slot[0]);
    const unsigned part = order & 0x1F;
    const auto checksum = static_cast<unsigned char>(slot[13]);
    if ((order & 0x40) != 0) {
      // Twenty parts of 13 units make 260, room for the 255 a long name may have.
      if (part == 0 || part > 20) return reset();
      units_.assign(std::size_t{part} * 13, 0xFFFF);
      checksum_ = checksum;
    } else if (units_.empty() || part == 0 || part + 1 != next_ || checksum != checksum_) {
      // With next_ at 3 only part 2 is accepted, then only part 1.
      return reset();
    }
    // Where the 13 UTF-16 units lie; the gaps hold the attributes, a type, the checksum and a
    // cluster field.
    static constexpr std::array<int, 13> kAt = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < kAt.size(); ++i) {
      units_[(part - 1) * 13 + i] =
          static_cast<std::uint16_t>(load_le<std::uint16_t>(slot + kAt[i]));
    }
    next_ = part;
  }

  // The name when all of its parts came and they belong to this short entry.
  std::string finish(const char* short_slot) {
    std::string name;
    // The checksum shows whether the parts belong to this entry: software that knows only short
    // names can replace an entry and leave old long-name slots before it.
    if (!units_.empty() && next_ == 1 && short_name_checksum(short_slot) == checksum_) {
      for (std::size_t i = 0; i < units_.size() && units_[i] != 0; ++i) {
        std::uint32_t c = units_[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 &&
            units_[i + 1] < 0xE000) {
          // A surrogate pair makes one character: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600. The increment skips the second half.
          c = 0x10000 + ((c - 0xD800) << 10) + (units_[++i] - 0xDC00);
        }
        host::append_utf8(name, c);
      }
    }
    reset();
    return name;
  }

  // checksum_ may keep its old value, since neither take nor finish compares it while units_ is
  // empty.
  void reset() {
    units_.clear();
    next_ = 0;
  }

 private:
  std::vector<std::uint16_t> units_;
  unsigned next_ = 0;
  unsigned char checksum_ = 0;
};

}  // namespace

unsigned char short_name_checksum(const char* name11) {
  unsigned char sum = 0;
  for (int i = 0; i < 11; ++i) {
    // Rotates the sum right by one bit, then adds the next byte modulo 256; a sum of 0x01 rotates
    // to 0x80.
    sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) +
                                     static_cast<unsigned char>(name11[i]));
  }
  return sum;
}

SlotKind slot_kind(const char* slot) {
  const auto first = static_cast<unsigned char>(slot[0]);
  const auto attributes = static_cast<unsigned char>(slot[11]);
  if (first == 0x00) return SlotKind::kEnd;
  if (first == kDeletedSlot) return SlotKind::kDeleted;
  // This test must precede the label test, because 0x0F includes the volume label bit 0x08. The
  // first byte is judged earlier still, since a deleted long-name slot keeps its attributes.
  if ((attributes & 0x3F) == kLongNameSlot) return SlotKind::kLongName;
  if ((attributes & kVolumeLabel) != 0) return SlotKind::kVolumeLabel;
  return SlotKind::kEntry;
}

DirEntry entry_in_slot(const Volume& volume, std::uint64_t offset, const char* slot) {
  DirEntry entry;
  entry.attributes = static_cast<unsigned char>(slot[11]);
  // Only FAT32 keeps the upper half of the cluster number in bytes 20 and 21; the other types must
  // not take those bytes for one.
  entry.first_cluster = load_le<std::uint16_t>(slot + 26) |
                        (volume.geometry().type == FatType::kFat32
                             ? std::uint32_t{load_le<std::uint16_t>(slot + 20)} << 16
                             : 0);
  entry.size = load_le<std::uint32_t>(slot + 28);
  entry.offset = offset;
  return entry;
}

bool is_dot_entry(const char* slot) {
  const std::string_view name(slot, 11);
  return name == ".          " || name == "..         ";
}

DirectoryRef root_directory(const Volume& volume) {
  const Geometry& g = volume.geometry();
  return DirectoryRef{g.type == FatType::kFat32 ? g.root_cluster : 0};
}

DirectoryRef directory_of(const Volume& volume, const DirEntry& entry) {
  if (entry.first_cluster == 0) return root_directory(volume);
  return DirectoryRef{entry.first_cluster};
}

void for_each_slot(Volume& volume, DirectoryRef directory,
                   const std::function<bool(std::uint64_t, const char*)>& visit) {
  const Geometry& g = volume.geometry();
  const auto visit_block = [&](std::uint64_t offset, std::size_t size) {
    const std::shared_ptr<const std::string> block = volume.directory_block(offset, size);
    for (std::size_t at = 0; at < block->size(); at += kSlotBytes) {
      if (!visit(offset + at, block->data() + at)) return false;
    }
    return true;
  };

  if (directory.first_cluster == 0) {
    for (std::uint64_t i = 0; i < g.root_sectors(); ++i) {
      if (!visit_block((std::uint64_t{g.root_sector} + i) * g.bytes_per_sector,
                       g.bytes_per_sector)) {
        return;
      }
    }
    return;
  }
  std::uint64_t slots = 0;
  for (ChainWalk walk(volume, directory.first_cluster); walk.cluster() != 0; walk.advance()) {
    // Whole clusters are counted, before they are read: at 4096 bytes each gives 128 slots, so a
    // 513th cluster raises the error. This also bounds a chain that loops.
    slots += g.cluster_bytes() / kSlotBytes;
    if (slots > kMostSlots) throw RunTimeError(err::kDeviceIoError);
    if (!visit_block(volume.cluster_offset(walk.cluster()), g.cluster_bytes())) return;
  }
}

std::optional<DirEntry> find_entry(Volume& volume, DirectoryRef directory, std::string_view name) {
  std::optional<DirEntry> found;
  LongName long_name;
  for_each_slot(volume, directory, [&](std::uint64_t offset, const char* slot) {
    switch (slot_kind(slot)) {
      case SlotKind::kEnd:
        return false;  // no entry follows
      case SlotKind::kDeleted:
        long_name.reset();
        return true;
      case SlotKind::kLongName:
        long_name.take(slot);
        return true;
      case SlotKind::kVolumeLabel:
        long_name.reset();
        return true;
      case SlotKind::kEntry:
        break;
    }
    // Called for each short entry, even when the short name will match, because finish also clears
    // the parts so that the next entry cannot inherit them.
    const std::string long_text = long_name.finish(slot);
    if (!host::equal_ignoring_case(short_name_of(slot), name) &&
        (long_text.empty() || !host::equal_ignoring_case(long_text, name))) {
      return true;
    }
    found = entry_in_slot(volume, offset, slot);
    return false;
  });
  return found;
}

Lookup look_up(Volume& volume, const std::vector<std::string>& components) {
  Lookup result{root_directory(volume), std::nullopt};
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Only components before the last must exist and be directories. A missing last one leaves
    // entry empty with parent set, and an empty path gives the root without an entry.
    if (i > 0) {
      if (!result.entry || !result.entry->is_directory()) throw RunTimeError(err::kPathNotFound);
      result.parent = directory_of(volume, *result.entry);
    }
    result.entry = find_entry(volume, result.parent, components[i]);
  }
  return result;
}

}  // namespace bootduet::disk::fat
