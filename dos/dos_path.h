// Finds where a DOS path (drive letter, either separator, any letter case) leads on the host,
// one component at a time through the file seam, following each symbolic link only by reading
// it and walking its text the same way: nothing is resolved by the kernel behind our back.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/file_system.h"
#include "dos/volume_path.h"

namespace bootduet::dos {

// Where drive letters other than C: live: drive X: is <mount_base>/x when that directory exists.
struct DriveMap {
  std::string mount_base = "/mnt";
};

// A component DOS accepts as a name: not empty, no blank at either end, no control byte and none
// of * ? " < > |.
bool is_valid_dos_name(std::string_view component);

// The place a path leads to: the directory finally reached and the name in it, never a link.
// Its descriptor belongs to the FileSystem that walked there, which must outlive it.
struct HostPlace {
  Descriptor directory;  // an O_PATH descriptor of that directory
  std::string name;      // as spelled on disk; upper-cased when no file has the name yet
  bool exists = false;
  struct stat file {};              // the file's own status when it exists
  struct stat directory_status {};  // which directory it is, to compare with a later walk
  // Set when the path went into a FAT volume (an image or a device named as a directory, or a
  // drive that is one); then it alone says where the file is and the other fields are unset.
  std::optional<VolumePath> volume;
};

// Walks `dos_path`. `\` and `/` both separate and a run of them counts as one. C: is the host
// root with the working directory as its current directory; another drive is its directory
// under the mount base (68 when missing). Each component is found exactly, else by an ASCII
// case-insensitive scan of its directory (the first in byte order among several). Raises 64 for
// a name DOS would refuse, 76 when a directory on the way is missing or is no directory or
// links loop, and the errno table's error for anything else; a missing last name is no error.
// A component that is a regular file of at least one sector or a block device, with more of the
// path after it, is entered as a volume; `NAME:N` there picks partition N of it. A machine file
// there stands for the disk (or folder) it names, walked from the machine file's folder.
HostPlace resolve(FileSystem& fs, std::string_view dos_path, const DriveMap& drives);

// Every name of the open directory `directory` that equals `name` without regard to ASCII case,
// in byte order; nothing when the directory may be searched but not read. Other failures raise
// the errno table's error.
std::optional<std::vector<std::string>> spellings_of(FileSystem& fs, int directory,
                                                     std::string_view name);

// The names of a directory, once read for a lookup without regard to case.
struct DirectoryListing {
  bool read = false;
  std::vector<std::string> names;
};

// Where the part of a DOS path before its last name led (on the host, not in a volume), for
// looking up more names there without walking to it again.
struct HostDirectory {
  std::string dos_directory;  // that part as written, its last separator included
  Descriptor directory;       // an O_PATH descriptor of the directory reached
  DirectoryListing listing;   // its names, once a lookup read them
};

// Nothing when the path has no directory part, or it leads into a volume or to no directory.
// When it leads into a volume and `in_volume` is given, the place of the whole path is put
// there: the walk to the volume is the whole path's own, so it need not be made again.
std::optional<HostDirectory> resolve_directory(FileSystem& fs, std::string_view dos_path,
                                               const DriveMap& drives,
                                               HostPlace* in_volume = nullptr);
// `resolve` for a path in `directory`: only its last name is looked up, in the directory that
// was reached before, reading its names at most once over every lookup. Another path is
// resolved from the start.
HostPlace resolve_in(FileSystem& fs, HostDirectory& directory, std::string_view dos_path,
                     const DriveMap& drives);

}  // namespace bootduet::dos
