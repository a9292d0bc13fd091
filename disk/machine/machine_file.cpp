/*
 * Sorts a text into one emulator's format and hands it to that emulator's parser. An empty text or
 * a NUL byte rules it out first; then a leading "<" sends it to the XML parser and the root
 * element's name, and other text is judged by its sections, then its keys, then the file name.
 * machine_kind() and machine_drive() take the same steps, but the second keeps the parsed tree to
 * find the drive in it. An empty optional means no machine file, while a recognised file without a
 * usable disk throws.
 */
#include "disk/machine/machine_file.h"

#include "disk/machine/bochsrc.h"
#include "disk/machine/config_86box.h"
#include "disk/machine/dosbox_config.h"
#include "disk/machine/ini_sections.h"
#include "disk/machine/libvirt_domain.h"
#include "disk/machine/text_lines.h"
#include "disk/machine/vbox_machine.h"
#include "disk/machine/vmx_machine.h"
#include "disk/machine/xml_tree.h"
#include "host/ascii_case.h"

namespace bootduet::disk::machine {

namespace {

// Looks no further than the first character after a byte-order mark and blanks, so malformed XML
// still counts as XML and is refused by parse_xml() instead of being tried as another format.
bool is_xml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

std::optional<MachineKind> xml_kind(const XmlElement& root) {
  if (root.name == "VirtualBox") return MachineKind::kVirtualBox;
  if (root.name == "domain") return MachineKind::kLibvirt;
  return std::nullopt;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  // The length is compared first because the subtraction would wrap around for a text shorter than
  // `end`.
  return text.size() >= end.size() &&
         host::equal_ignoring_case(text.substr(text.size() - end.size()), end);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         host::equal_ignoring_case(text.substr(0, start.size()), start);
}

bool named_86box(std::string_view name) {
  return host::equal_ignoring_case(name, "86box.cfg");
}

// What the name alone says, for a text whose content says nothing.
std::optional<MachineKind> kind_by_name(std::string_view name) {
  if (ends_with_ignoring_case(name, ".vmx")) return MachineKind::kVmware;
  if (named_86box(name)) return MachineKind::k86Box;
  if (starts_with_ignoring_case(name, "bochsrc") || starts_with_ignoring_case(name, ".bochsrc") ||
      ends_with_ignoring_case(name, ".bxrc")) {
    return MachineKind::kBochs;
  }
  if (starts_with_ignoring_case(name, "dosbox") && ends_with_ignoring_case(name, ".conf")) {
    return MachineKind::kDosBox;
  }
  return std::nullopt;
}

std::optional<MachineKind> text_kind(std::string_view text, std::string_view name) {
  // Sections decide before keys: once one of these is found, no line is tested as a VMware or
  // Bochs key.
  const bool dosbox = has_section(text, "autoexec");
  const bool box86 = has_section(text, "Hard disks") || has_section(text, "Storage controllers") ||
                     has_section(text, "Floppy and CD-ROM drives");
  // With sections of both kinds the file name settles it: "86Box.cfg" in any case gives 86Box, any
  // other name DOSBox.
  if (dosbox && box86) return named_86box(name) ? MachineKind::k86Box : MachineKind::kDosBox;
  if (dosbox) return MachineKind::kDosBox;
  if (box86) return MachineKind::k86Box;
  bool bochs = false;
  for (const std::string_view line : trimmed_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    std::string_view key;
    std::string_view value;
    if (split_key_value(line, '=', key, value) &&
        (is_vmx_device_key(key) || host::equal_ignoring_case(key, "config.version") ||
         host::equal_ignoring_case(key, "virtualHW.version"))) {
      return MachineKind::kVmware;
    }
    // A Bochs key is just noted and the scan goes on, because a VMware key further down outranks
    // it.
    if (split_key_value(line, ':', key, value) && is_bochs_key(key)) bochs = true;
  }
  if (bochs) return MachineKind::kBochs;
  // Reached when no section or key was recognised, as for a "dosbox.conf" that holds nothing but
  // comments.
  return kind_by_name(name);
}

}  // namespace

bool may_be_machine_file(std::string_view head) {
  return !head.empty() && head.find('\0') == std::string_view::npos;
}

std::optional<MachineKind> machine_kind(std::string_view text, std::string_view file_name) {
  if (!may_be_machine_file(text)) return std::nullopt;
  if (is_xml(text)) return xml_kind(parse_xml(text, file_name));
  return text_kind(text, file_name);
}

namespace {

std::optional<MachineDrive> named_drive(std::string_view text, std::string_view file_name) {
  if (!may_be_machine_file(text)) return std::nullopt;
  if (is_xml(text)) {
    const XmlElement root = parse_xml(text, file_name);
    const std::optional<MachineKind> kind = xml_kind(root);
    if (kind == MachineKind::kVirtualBox) return drive_of_vbox(root, file_name);
    if (kind == MachineKind::kLibvirt) return drive_of_libvirt_domain(root, file_name);
    return std::nullopt;  // XML of another kind
  }
  const std::optional<MachineKind> kind = text_kind(text, file_name);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case MachineKind::kVmware:
      return drive_of_vmx(text, file_name);
    case MachineKind::k86Box:
      return drive_of_86box_config(text, file_name);
    case MachineKind::kDosBox:
      return drive_of_dosbox_config(text, file_name);
    case MachineKind::kBochs:
      return drive_of_bochsrc(text, file_name);
    // text_kind() does not return the two XML kinds, which were dealt with above.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<MachineDrive> machine_drive(std::string_view text, std::string_view file_name) {
  std::optional<MachineDrive> drive = named_drive(text, file_name);
  // One check for all parsers, so a drive handed to the caller has a path that is not empty.
  if (drive && drive->path.empty()) refuse(file_name, "the disk it names has an empty name");
  return drive;
}

}  // namespace bootduet::disk::machine
