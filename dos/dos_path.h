// Maps a DOS path (drive letter, either separator, any letter case) onto a host path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/volume_path.h"

namespace bootduet::dos {

// Where drive letters other than C: live: drive X: is <mount_base>/x when that directory exists.
struct DriveMap {
  std::string mount_base = "/mnt";
};

// A component DOS accepts as a name: not empty, no blank at either end, no control byte and none
// of * ? " < > |.
bool is_valid_dos_name(std::string_view component);

// The host path that `dos_path` names. `\` and `/` both separate. C: is the host root with the
// working directory as its current directory; another drive is its directory under the mount
// base (68 when missing). Each existing component is spelled as on disk, found exactly or else
// case-insensitively (the first in byte order among several); a missing last component comes
// back upper-cased, the name a new file gets. Raises 64 for a name DOS would refuse, the empty
// name between two separators in a row included. Given `volume`, a component that is an image
// or a device with more components after it (or a drive that is one) ends the host path: the
// image's path comes back and `volume` says which volume and what lies inside it.
std::string to_host_path(std::string_view dos_path, const DriveMap& drives,
                         std::optional<VolumePath>* volume = nullptr);

// Whether the directory that holds the last component of `host_path` exists: what tells "File
// not found" from "Path not found".
bool parent_directory_exists(const std::string& host_path);

}  // namespace bootduet::dos
