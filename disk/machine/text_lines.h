// The small pieces the line-based machine files (VMware's .vmx, INI files, bochsrc) share:
// their lines with CR LF or LF ends, trimmed of blanks, and words compared as ASCII.
#pragma once

#include <string_view>
#include <vector>

namespace bootduet::disk::machine {

// The lines of `text`, each without its LF or CR LF end and trimmed of blanks and tabs at both
// ends; a UTF-8 byte-order mark before the first is dropped.
std::vector<std::string_view> trimmed_lines(std::string_view text);

std::string_view trimmed(std::string_view text);

// Whether `line` is "[name]", the name compared without regard to ASCII case.
bool is_section(std::string_view line, std::string_view name);
// Whether `line` opens any section.
bool is_any_section(std::string_view line);

// `line` split at its first `separator` into its trimmed key and value; false when it has none.
bool split_key_value(std::string_view line, char separator, std::string_view& key,
                     std::string_view& value);

// A value in double quotes without them; any other value as it is.
std::string_view unquoted(std::string_view value);

}  // namespace bootduet::disk::machine
