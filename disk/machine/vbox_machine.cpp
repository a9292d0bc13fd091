/*
 * Follows a chain through the settings tree: boot controller, attached hard disk, image UUID,
 * registry entry, location. A missing link ends in refuse(), which throws, so each later step can
 * dereference what the one before it found. The elements are held as pointers into the caller's
 * tree, which must stay alive and unchanged during the call; the location is copied out at the
 * end.
 */
#include "disk/machine/vbox_machine.h"

#include <charconv>
#include <optional>
#include <string>

#include "host/ascii_case.h"

namespace bootduet::disk::machine {

namespace {

// VirtualBox writes a UUID in braces; compared without them and without regard to case.
std::string_view bare_uuid(std::string_view uuid) {
  if (uuid.size() >= 2 && uuid.front() == '{' && uuid.back() == '}') {
    uuid = uuid.substr(1, uuid.size() - 2);
  }
  return uuid;
}

// A port or device number; absent counts as 0, as VirtualBox reads it.
std::optional<unsigned> number_attribute(const XmlElement& element, std::string_view name) {
  const std::string* text = element.attribute(name);
  if (text == nullptr) return 0U;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Trailing characters, a sign or an overflow give nothing instead of 0, so "1x" is not mistaken
  // for port 1 or for an absent number.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The machine's <StorageControllers> now: a child of <Machine>, or of its <Hardware> in older
// settings files. Those inside <Snapshot> elements are the snapshots' and are never looked at.
const XmlElement* current_controllers(const XmlElement& machine) {
  // When both places have the element, the direct child of the machine wins.
  if (const XmlElement* c = machine.child("StorageControllers")) return c;
  if (const XmlElement* hardware = machine.child("Hardware")) {
    return hardware->child("StorageControllers");
  }
  return nullptr;
}

// Searches depth first, testing a disk before the disks nested in it. `uuid` must come without
// braces, since they are taken off the registry's side alone. A disk without a uuid is no match,
// but its children are still searched. The recursion goes as deep as the elements nest, which
// parse_xml() bounds.
const XmlElement* registered_disk(const XmlElement& disks, std::string_view uuid) {
  for (const XmlElement& disk : disks.children) {
    if (disk.name != "HardDisk") continue;
    const std::string* id = disk.attribute("uuid");
    if (id != nullptr && host::equal_ignoring_case(bare_uuid(*id), uuid)) return &disk;
    if (const XmlElement* child = registered_disk(disk, uuid)) return child;
  }
  return nullptr;
}

}  // namespace

MachineDrive drive_of_vbox(const XmlElement& root, std::string_view file_name) {
  const XmlElement* machine = root.child("Machine");
  if (machine == nullptr) refuse(file_name, "it describes no machine (no <Machine> element)");
  const XmlElement* controllers = current_controllers(*machine);
  const XmlElement* boot = nullptr;
  if (controllers != nullptr) {
    for (const XmlElement& c : controllers->children) {
      if (c.name != "StorageController") continue;
      const std::string* bootable = c.attribute("Bootable");
      // A controller without the attribute counts as bootable. The first match is final: if it
      // turns out to have no hard disk, the file is refused and later controllers are not tried.
      if (bootable == nullptr || !host::equal_ignoring_case(*bootable, "false")) {
        boot = &c;
        break;
      }
    }
  }
  if (boot == nullptr) refuse(file_name, "the machine has no bootable storage controller");
  const std::string* controller_name = boot->attribute("name");
  const std::string controller = controller_name == nullptr
                                     ? std::string("boot controller")
                                     : "boot controller \"" + *controller_name + "\"";

  const XmlElement* attached = nullptr;
  // Holds a real position once `attached` is set; until then the null test below decides, as no
  // pair is less than (0, 0).
  std::pair<unsigned, unsigned> lowest{};
  for (const XmlElement& device : boot->children) {
    if (device.name != "AttachedDevice") continue;
    const std::string* type = device.attribute("type");
    if (type == nullptr || *type != "HardDisk") continue;
    const auto port = number_attribute(device, "port");
    const auto unit = number_attribute(device, "device");
    // One unreadable number refuses the whole file, even if another disk on the controller has a
    // valid position.
    if (!port || !unit) refuse(file_name, "a hard disk of the " + controller + " has a bad port");
    // Pairs compare by port first, so port 0 device 1 comes before port 1 device 0. On equal
    // positions the earlier element stays.
    if (attached == nullptr || std::pair(*port, *unit) < lowest) {
      attached = &device;
      lowest = {*port, *unit};
    }
  }
  if (attached == nullptr) refuse(file_name, "no hard disk is attached to the " + controller);
  const XmlElement* image = attached->child("Image");
  const std::string* uuid = image == nullptr ? nullptr : image->attribute("uuid");
  if (uuid == nullptr) {
    refuse(file_name, "the hard disk attached to the " + controller + " names no image");
  }

  const XmlElement* registry = machine->child("MediaRegistry");
  // Null is passed along here, so a missing registry, a missing disk list and an unknown UUID all
  // end in the same refusal below.
  const XmlElement* disks = registry == nullptr ? nullptr : registry->child("HardDisks");
  const XmlElement* disk = disks == nullptr ? nullptr : registered_disk(*disks, bare_uuid(*uuid));
  if (disk == nullptr) {
    refuse(file_name, "the hard disk " + *uuid + " attached to the " + controller +
                          " is not in the machine's media registry; open the disk file itself");
  }
  const std::string* location = disk->attribute("location");
  if (location == nullptr || location->empty()) {
    refuse(file_name, "the hard disk " + *uuid + " has no location in the media registry");
  }
  return {*location};
}

}  // namespace bootduet::disk::machine
