// Bochs's configuration (bochsrc): lines of `name: parameter=value, ...`.
#pragma once

#include <string_view>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

// Whether `key`, the text before a line's colon, is one of the settings every bochsrc has.
bool is_bochs_key(std::string_view key);

// The `path` of `ata0-master`, which must have `type=disk`: the first disk, the one Bochs
// boots from.
MachineDrive drive_of_bochsrc(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
