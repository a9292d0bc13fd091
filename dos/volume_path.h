// Where a DOS path enters a FAT volume: an image file or a block device named as a directory
// (FREEDOS.IMG\AUTOEXEC.BAT, DISK.IMG:2\FDOS\CONFIG.SYS), or a drive whose /mnt/x is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bootduet::dos {

struct VolumePath {
  std::string image;                // host path of the image file or device
  int partition = 0;                // 0: the default volume; else Linux's partition number
  std::vector<std::string> inside;  // the components within the volume
};

// The volume that `name` in `directory` (a host path, empty for the working directory) is: a
// regular file of at least one sector or a block device after links, or `NAME:N` for partition N of
// one, its name found exactly or else without regard to ASCII case. Nothing when it is neither.
std::optional<VolumePath> volume_named(const std::string& directory, std::string_view name);

// The volume that a drive's directory under the mount base is, when it is an image or device.
std::optional<VolumePath> volume_of_drive(const std::string& drive_path);

}  // namespace bootduet::dos
