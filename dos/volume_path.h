// Where a DOS path enters a FAT volume: an image file or a block device named as a directory
// (FREEDOS.IMG\AUTOEXEC.BAT, DISK.IMG:2\FDOS\CONFIG.SYS), or a drive whose /mnt/x is one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/file_system.h"

namespace bootduet::dos {

struct VolumePath {
  // The image as the walk reached it (an O_PATH descriptor), and its status then: what is
  // opened later must be this very file.
  Descriptor entry;
  struct stat status {};
  // The directory that holds it (O_PATH), where the files a container names are looked for.
  Descriptor directory;
  // Which image it is, to tell one from another as a host file's place is told: its name in
  // that directory, never a link's, and which directory that is.
  std::string name;
  struct stat directory_status {};
  int partition = 0;                // 0: the default volume; else Linux's partition number
  std::vector<std::string> inside;  // the components within the volume
};

// Whether a file with this status may hold a volume: a block device, or a regular file that is
// not empty (an empty one with more path after it stays "Path not found"). What the file holds
// decides the rest: a VMDK descriptor shorter than a sector names the disk's files.
bool may_hold_volume(const struct stat& st);

// A `NAME:N` component split into NAME and N (1 to 99); nothing when it has no such suffix.
struct PartitionName {
  std::string_view name;
  int partition;
};
std::optional<PartitionName> partition_name(std::string_view component);

}  // namespace bootduet::dos
