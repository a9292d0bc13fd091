/*
 * Gathers the disk-slot settings of a .vmx into an ordered map, then returns the first slot that
 * holds a present disk with a file name. The choice waits until all lines are read, because a
 * slot's settings may come in any order and a later line may replace an earlier one. slot_key()
 * decides what a slot setting is, both for that gathering and for is_vmx_device_key(), by which a
 * text is recognised as this format.
 */
#include "disk/machine/vmx_machine.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <tuple>

#include "disk/machine/text_lines.h"
#include "host/ascii_case.h"

namespace bootduet::disk::machine {

namespace {

// The order matters: a bus's place here is the first part of the map key in drive_of_vmx(), so
// moving a name changes which disk is chosen.
constexpr std::array<std::string_view, 4> kBuses = {"ide", "scsi", "sata", "nvme"};

// A slot key split: its bus's place in kBuses, adapter and unit, and the setting after the dot.
struct SlotKey {
  std::size_t bus = 0;
  unsigned adapter = 0;
  unsigned unit = 0;
  std::string setting;  // lower case
};

// Takes the number off the front of `text`: "12:0" gives 12 and leaves ":0". On failure `text` is
// left as it was.
std::optional<unsigned> leading_number(std::string_view& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// "SCSI0:1.fileName" gives bus 1, adapter 0, unit 1 and setting "filename"; "ide0.present", which
// has no unit, gives nothing.
std::optional<SlotKey> slot_key(std::string_view key) {
  for (std::size_t bus = 0; bus < kBuses.size(); ++bus) {
    const std::string_view name = kBuses[bus];
    if (key.size() <= name.size() || !host::equal_ignoring_case(key.substr(0, name.size()), name)) {
      continue;
    }
    std::string_view rest = key.substr(name.size());
    // Without a digit the key is some other word that begins like a bus, so the remaining buses
    // are tried; after a digit, any departure from the form ends the search.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') continue;
    const auto adapter = leading_number(rest);
    if (!adapter || !rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    const auto unit = leading_number(rest);
    if (!unit || !rest.starts_with('.') || rest.size() < 2) return std::nullopt;
    SlotKey slot{bus, *adapter, *unit, {}};
    // Lower case lets spellings such as "fileName" and "FILENAME" share one map entry, and
    // drive_of_vmx() looks settings up in that form.
    for (const char c : rest.substr(1)) slot.setting += host::ascii_lower(c);
    return slot;
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = host::ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (host::equal_ignoring_case(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

}  // namespace

bool is_vmx_device_key(std::string_view key) {
  return slot_key(key).has_value();
}

std::string vmx_unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie within the value; a bar too near the end, or one without two
    // hexadecimal digits after it, is kept as it stands.
    if (value[i] == '|' && i + 2 < value.size()) {
      const int high = hex_digit(value[i + 1]);
      const int low = hex_digit(value[i + 2]);
      if (high >= 0 && low >= 0) {
        // "|7C" gives 7 * 16 + 12 = 124, a bar itself. Skipping both digits means that the decoded
        // bar does not start another escape.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

MachineDrive drive_of_vmx(std::string_view text, std::string_view file_name) {
  // Per slot, its settings; a key set twice keeps its last value, as VMware reads the file.
  std::map<std::tuple<std::size_t, unsigned, unsigned>, std::map<std::string, std::string>> slots;
  for (const std::string_view line : trimmed_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    std::string_view key;
    std::string_view value;
    if (!split_key_value(line, '=', key, value)) continue;
    const auto slot = slot_key(key);
    if (!slot) continue;
    // The quotes come off before decoding, so a quote written as |22 at either end stays part of
    // the value.
    slots[{slot->bus, slot->adapter, slot->unit}][slot->setting] = vmx_unescaped(unquoted(value));
  }
  // The map runs in key order whatever the order of lines: scsi0:1 comes before scsi1:0, and unit
  // 2 before unit 10, as they compare as numbers.
  for (const auto& [where, settings] : slots) {
    const auto present = settings.find("present");
    if (present == settings.end() || !host::equal_ignoring_case(present->second, "true")) continue;
    const auto type = settings.find("devicetype");
    // An absent type counts as a disk. "scsi-hardDisk" passes, "cdrom-image" lacks the word
    // "disk", and the second test drops a type that contains both words.
    if (type != settings.end() && (!contains_ignoring_case(type->second, "disk") ||
                                   contains_ignoring_case(type->second, "cdrom"))) {
      continue;
    }
    const auto name = settings.find("filename");
    if (name == settings.end() || name->second.empty()) continue;
    return {name->second};
  }
  refuse(file_name,
         "no disk is present (no ideX:Y, scsiX:Y, sataX:Y or nvmeX:Y disk with "
         "present = \"TRUE\" and a fileName)");
}

}  // namespace bootduet::disk::machine
