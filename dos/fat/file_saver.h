// Replacing or creating a file of a FAT volume so that a crash at any moment leaves either the
// old file or the new one: the new content goes into free clusters, and one sector write of the
// directory entry switches from the old chain to the new.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dos/fat/volume.h"

namespace bootduet::dos::fat {

// A directory entry's date and time fields, in local time as DOS keeps them.
struct DosTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosTimestamp dos_timestamp(std::time_t when);

// The 11 bytes of the upper-case short name a created file gets; 64 when `name` is no valid
// 8.3 name.
std::string short_name_field(std::string_view name);

// Gives the file at `components` (inside the volume) exactly `content`. Raises 75 for a
// directory or a read-only file, 76 for a missing directory on the way, 64 for a new name that
// is no 8.3 name, 61 when the free clusters are too few and 67 when a full root directory has no
// slot for a new file: all of these before anything is written.
void save_file(Volume& volume, const std::vector<std::string>& components, std::string_view content,
               DosTimestamp stamp);

}  // namespace bootduet::dos::fat
