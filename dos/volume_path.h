// Where a DOS path enters a FAT volume: an image file or a block device named as a directory
// (FREEDOS.IMG\AUTOEXEC.BAT, DISK.IMG:2\FDOS\CONFIG.SYS), or a drive whose /mnt/x is one; and
// the machine files (MYVM.VBOX\AUTOEXEC.BAT) that lead to the disk or folder their machine
// boots from.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/machine/machine_drive.h"
#include "dos/file_system.h"

namespace bootduet::dos {

struct VolumePath {
  // The image as the walk reached it (an O_PATH descriptor), and its status then: what is
  // opened later must be this very file.
  Descriptor entry;
  struct stat status {};
  // The image opened for reading when the walk looked into it (to tell a machine file from a
  // disk image), the very file `entry` is; the load's first read takes it, so that the image is
  // opened once. Invalid when the walk did not look.
  Descriptor contents;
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

// What the regular file `name` in the open directory `directory`, of status `status` as the
// walk found it, says its machine boots from when it is a machine file. Nothing when it is none,
// or cannot be read (it is then taken for a disk image, as any other file is); a machine file
// that names no usable disk raises 72 with a reason. When it is no machine file, `opened` gets
// the file as opened for reading to look into it, for the image's first read.
std::optional<disk::machine::MachineDrive> machine_drive_of(FileSystem& fs, int directory,
                                                            const std::string& name,
                                                            const struct stat& status,
                                                            Descriptor& opened);

}  // namespace bootduet::dos
