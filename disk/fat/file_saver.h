// Replacing or creating a file of a FAT volume so that a crash at any moment leaves either the
// old file or the new one: the new content goes into free clusters, and one sector write of the
// directory entry switches from the old chain to the new.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fat/cluster_use.h"
#include "disk/fat/volume.h"

namespace bootduet::disk::fat {

// A directory entry's date and time fields, in local time as DOS keeps them.
struct DosTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosTimestamp dos_timestamp(std::time_t when);

// The 11 bytes of the upper-case short name a created file gets; 64 when `name` is no valid
// 8.3 name.
std::string short_name_field(std::string_view name);

// What a save of one file needs from the volume, decided before anything is written.
struct SavePlan {
  explicit SavePlan(const Volume& volume) : in_use(volume) {}
  std::optional<std::uint64_t> slot;  // of the entry; none when the directory must grow
  std::string new_name;               // a created file's short name field, else empty
  // A created file that takes the slot ending the directory: the next slot, to become the end.
  std::optional<std::uint64_t> end_after;
  std::vector<std::uint32_t> directory_chain;  // only when the directory must grow
  // The old file's chain, to be freed: its first cluster and how many clusters of it.
  std::uint32_t old_first = 0;
  std::uint64_t old_length = 0;
  std::uint32_t old_size = 0;  // the old file's size, as its entry gives it
  // What every other chain of the volume reaches, the old chain added: nothing to take.
  ClustersInUse in_use;
};

// Checks that the file at `components` (inside the volume) can be replaced or created. Raises 75
// for a directory or a read-only file, 76 for a missing directory on the way, 64 for a new name
// that is no 8.3 name and 67 when a full root directory has no slot for a new file. The old
// file's chain, followed no further than its size needs and a margin, must belong to it alone:
// one that loops, breaks, or runs into a cluster that another chain reaches is 57.
SavePlan plan_save(Volume& volume, const std::vector<std::string>& components);

// Gives the planned file exactly `content`; 61 when the free clusters are too few, and 57 when
// a cluster that the FAT calls free is one that a chain reaches, both before anything is
// written. A file whose bytes are `content` already keeps its clusters: only its entry's date,
// time and archive bit change, in one sector write.
void commit_save(Volume& volume, const SavePlan& plan, std::string_view content,
                 DosTimestamp stamp);

// Both steps at once.
void save_file(Volume& volume, const std::vector<std::string>& components, std::string_view content,
               DosTimestamp stamp);

}  // namespace bootduet::disk::fat
