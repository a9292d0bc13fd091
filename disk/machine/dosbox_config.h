// A DOSBox or DOSBox-X configuration (an INI file): what its [autoexec] section makes drive C:.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

// A DOS command line split into words: blanks separate them, double quotes hold blanks in.
std::vector<std::string> command_words(std::string_view line);

// The first command of [autoexec] that mounts C:: `mount c FOLDER` gives the folder (not with
// `-t cdrom` or `-t iso`), `imgmount c IMAGE` the image (with `-t hdd` or no -t, `-fs fat` or
// no -fs). A leading "~" in the path stands for the home folder, as DOSBox reads it.
MachineDrive drive_of_dosbox_config(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
