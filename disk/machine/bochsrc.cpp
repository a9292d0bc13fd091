/*
 * Finds the hard disk image a bochsrc boots from. drive_of_bochsrc keeps the parameters of the
 * last ata0-master line, then has parameter pick type and path out of them; a missing line, a type
 * other than disk, or an absent or empty path ends in refuse. is_bochs_key works apart from this,
 * on a key alone.
 */
#include "disk/machine/bochsrc.h"

#include <array>
#include <optional>
#include <string>

#include "disk/machine/text_lines.h"
#include "host/ascii_case.h"

namespace bootduet::disk::machine {

namespace {

// The value of `name` among `parameters` ("type=disk, path=\"c.img\", mode=flat"); a quoted
// value may hold commas.
std::optional<std::string> parameter(std::string_view parameters, std::string_view name) {
  // Each pass cuts one piece at the next comma outside quotes; the first piece whose key matches
  // wins, and pieces that don't split at '=' are skipped.
  while (!parameters.empty()) {
    std::size_t end = 0;
    bool quoted = false;
    while (end < parameters.size() && (quoted || parameters[end] != ',')) {
      if (parameters[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string_view key;
    std::string_view value;
    if (split_key_value(parameters.substr(0, end), '=', key, value) &&
        host::equal_ignoring_case(key, name)) {
      return std::string(unquoted(value));
    }
    // The last piece has no comma after it, so end + 1 would pass the end of the view; the min
    // leaves it empty and ends the loop.
    parameters.remove_prefix(std::min(end + 1, parameters.size()));
  }
  return std::nullopt;
}

}  // namespace

bool is_bochs_key(std::string_view key) {
  constexpr std::array<std::string_view, 10> kKeys = {
      "ata0-master", "ata0", "ata0-slave", "ata1",    "romimage",
      "vgaromimage", "megs", "memory",     "floppya", "display_library"};
  for (const std::string_view k : kKeys) {
    if (host::equal_ignoring_case(key, k)) return true;
  }
  return false;
}

MachineDrive drive_of_bochsrc(std::string_view text, std::string_view file_name) {
  // A setting given twice takes its last line, as Bochs reads the file.
  std::optional<std::string_view> master;
  for (const std::string_view line : trimmed_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    std::string_view key;
    std::string_view parameters;
    if (split_key_value(line, ':', key, parameters) &&
        host::equal_ignoring_case(key, "ata0-master")) {
      master = parameters;
    }
  }
  // The code below dereferences master, so refuse must not return.
  if (!master) refuse(file_name, "it has no ata0-master disk (ata0-master: type=disk, path=...)");
  const std::optional<std::string> type = parameter(*master, "type");
  if (!type || !host::equal_ignoring_case(*type, "disk")) {
    refuse(file_name, "ata0-master is not a disk (type=" + type.value_or("") +
                          "); the machine boots from no hard disk there");
  }
  std::optional<std::string> path = parameter(*master, "path");
  if (!path || path->empty()) refuse(file_name, "ata0-master names no disk image (path=)");
  return {std::move(*path)};
}

}  // namespace bootduet::disk::machine
