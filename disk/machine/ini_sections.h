// The INI files of 86Box and DOSBox: the lines of one [section], comments left out.
#pragma once

#include <string_view>
#include <vector>

namespace bootduet::disk::machine {

// Whether `text` has a line "[section]" (the name without regard to case).
bool has_section(std::string_view text, std::string_view section);

// The trimmed lines of the first such section, up to the next section; empty lines and lines
// that begin with # or ; are left out.
std::vector<std::string_view> section_lines(std::string_view text, std::string_view section);

}  // namespace bootduet::disk::machine
