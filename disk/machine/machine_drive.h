// What a machine file says its machine boots from: the one thing every emulator's parser below
// returns, and the refusal each gives when its file names no usable disk.
#pragma once

#include <string>
#include <string_view>

namespace bootduet::disk::machine {

// The disk image (or, for an emulator that mounts a host folder as C:, that folder) named by a
// machine file, as the file spells it: relative to the machine file's folder unless absolute.
struct MachineDrive {
  std::string path;
  bool folder = false;     // a host folder is drive C:, not a disk image
  bool from_home = false;  // `path` is relative to the user's home folder ("~/..." in DOSBox)
  friend bool operator==(const MachineDrive&, const MachineDrive&) = default;
};

// Raises 72 "Disk-media error" with the reason "<file_name>: <what>", what a user reads after
// the load message.
[[noreturn]] void refuse(std::string_view file_name, std::string_view what);

}  // namespace bootduet::disk::machine
