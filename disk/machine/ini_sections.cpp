/*
 * Finds an INI section by scanning trimmed lines from the top; the lines handed back are views
 * into the caller's text, which must outlive them.
 */
#include "disk/machine/ini_sections.h"

#include "disk/machine/text_lines.h"

namespace bootduet::disk::machine {

bool has_section(std::string_view text, std::string_view section) {
  for (const std::string_view line : trimmed_lines(text)) {
    if (is_section(line, section)) return true;
  }
  return false;
}

std::vector<std::string_view> section_lines(std::string_view text, std::string_view section) {
  std::vector<std::string_view> lines;
  bool inside = false;
  for (const std::string_view line : trimmed_lines(text)) {
    if (is_any_section(line)) {
      // The next header ends the scan, so a second section of the same name adds nothing.
      if (inside) break;
      inside = is_section(line, section);
      continue;
    }
    if (!inside || line.empty() || line.front() == '#' || line.front() == ';') continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace bootduet::disk::machine
