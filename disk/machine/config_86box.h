// 86Box's machine configuration (86box.cfg, an INI file): its first hard disk's image.
#pragma once

#include <string_view>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

// `hdd_01_fn` of the [Hard disks] section, the image of the disk the BIOS sees first.
MachineDrive drive_of_86box_config(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
