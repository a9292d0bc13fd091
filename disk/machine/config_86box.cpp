/*
 * Takes the first hdd_01_fn line in the section that has a value; a line with an empty value is
 * passed over, and a section without a usable one ends in refuse.
 */
#include "disk/machine/config_86box.h"

#include "disk/machine/ini_sections.h"
#include "disk/machine/text_lines.h"
#include "host/ascii_case.h"

namespace bootduet::disk::machine {

MachineDrive drive_of_86box_config(std::string_view text, std::string_view file_name) {
  for (const std::string_view line : section_lines(text, "Hard disks")) {
    std::string_view key;
    std::string_view value;
    if (split_key_value(line, '=', key, value) && host::equal_ignoring_case(key, "hdd_01_fn") &&
        !value.empty()) {
      return {std::string(value)};
    }
  }
  refuse(file_name, "its [Hard disks] section names no first disk (hdd_01_fn)");
}

}  // namespace bootduet::disk::machine
