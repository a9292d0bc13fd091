// FAT directories: their 32-byte slots, the entries those slots make (a short 8.3 name and the
// long name whose entries stand before it), and looking a path up by either name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fat/volume.h"

namespace bootduet::disk::fat {

inline constexpr std::size_t kSlotBytes = 32;
inline constexpr unsigned kReadOnly = 0x01;
inline constexpr unsigned kVolumeLabel = 0x08;
inline constexpr unsigned kDirectory = 0x10;
inline constexpr unsigned kArchive = 0x20;
inline constexpr unsigned kLongNameSlot = 0x0F;
inline constexpr unsigned char kDeletedSlot = 0xE5;
// The most slots a directory may have.
inline constexpr std::uint64_t kMostSlots = 65536;

// A directory by its first cluster; 0 is the fixed root directory of FAT12 and FAT16.
struct DirectoryRef {
  std::uint32_t first_cluster = 0;
};

DirectoryRef root_directory(const Volume& volume);

struct DirEntry {
  unsigned attributes = 0;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;
  std::uint64_t offset = 0;  // of the short entry's slot, from the volume's start

  bool is_directory() const { return (attributes & kDirectory) != 0; }
  bool is_read_only() const { return (attributes & kReadOnly) != 0; }
};

// What a slot holds. An entry is a file's or a directory's short entry.
enum class SlotKind { kEnd, kDeleted, kLongName, kVolumeLabel, kEntry };
SlotKind slot_kind(const char* slot);
// The entry in a slot of kind kEntry at `offset`.
DirEntry entry_in_slot(const Volume& volume, std::uint64_t offset, const char* slot);
// Whether an entry's short name is "." or "..", which name the directory itself and its parent.
bool is_dot_entry(const char* slot);

// The directory an entry names ("..", whose first cluster is 0, names the root).
DirectoryRef directory_of(const Volume& volume, const DirEntry& entry);

// Calls `visit` with each slot's offset and its 32 bytes, in order, until it returns false or
// the directory's clusters end. A directory longer than kMostSlots is 57.
void for_each_slot(Volume& volume, DirectoryRef directory,
                   const std::function<bool(std::uint64_t, const char*)>& visit);

// The file or directory called `name` (its short or its long name, either without regard to
// ASCII case); deleted entries, volume labels and long-name slots never match.
std::optional<DirEntry> find_entry(Volume& volume, DirectoryRef directory, std::string_view name);

// Where a path inside the volume leads: the directory that holds its last component and that
// component's entry when there is one. A missing or non-directory component on the way is 76.
struct Lookup {
  DirectoryRef parent;
  std::optional<DirEntry> entry;
};
Lookup look_up(Volume& volume, const std::vector<std::string>& components);

// The checksum of an 11-byte short name that its long-name slots carry.
unsigned char short_name_checksum(const char* name11);

}  // namespace bootduet::disk::fat
