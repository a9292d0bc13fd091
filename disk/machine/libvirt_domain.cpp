/*
 * Walks the devices of a parsed domain once to choose the boot disk, then lets that disk's type
 * decide which attribute of its source holds the path. A domain without a usable disk or path ends
 * in refuse(), which throws, so the code after each check can dereference its pointers.
 */
#include "disk/machine/libvirt_domain.h"

#include <charconv>
#include <optional>
#include <string>

namespace bootduet::disk::machine {

namespace {

// The whole attribute must be a number: "2" gives 2, while "2a", an empty string or a value too
// large for unsigned counts as no order.
std::optional<unsigned> boot_order(const XmlElement& disk) {
  const XmlElement* boot = disk.child("boot");
  const std::string* order = boot == nullptr ? nullptr : boot->attribute("order");
  if (order == nullptr) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(order->data(), order->data() + order->size(), value);
  if (error != std::errc() || end != order->data() + order->size()) return std::nullopt;
  return value;
}

std::string target_of(const XmlElement& disk) {
  const XmlElement* target = disk.child("target");
  const std::string* dev = target == nullptr ? nullptr : target->attribute("dev");
  return dev == nullptr ? std::string("the boot disk") : "disk " + *dev;
}

}  // namespace

MachineDrive drive_of_libvirt_domain(const XmlElement& root, std::string_view file_name) {
  const XmlElement* devices = root.child("devices");
  const XmlElement* chosen = nullptr;
  std::optional<unsigned> chosen_order;
  if (devices != nullptr) {
    for (const XmlElement& disk : devices->children) {
      if (disk.name != "disk") continue;
      const std::string* device = disk.attribute("device");
      if (device != nullptr && *device != "disk") continue;
      const std::optional<unsigned> order = boot_order(disk);
      // The first disk is taken whatever its order; a later one needs a lower order, or any order
      // where the chosen disk has none. Orders none, 2, 1 end at the third disk, and equal orders
      // keep the earlier one.
      if (chosen == nullptr || (order && (!chosen_order || *order < *chosen_order))) {
        chosen = &disk;
        chosen_order = order;
      }
    }
  }
  if (chosen == nullptr) refuse(file_name, "the domain has no disk (<disk device='disk'>)");

  const std::string* type = chosen->attribute("type");
  const std::string kind = type == nullptr ? "file" : *type;
  // Null marks a type whose source is neither a file nor a block device.
  const char* attribute = kind == "file" ? "file" : kind == "block" ? "dev" : nullptr;
  if (attribute == nullptr) {
    refuse(file_name, target_of(*chosen) + " is of type '" + kind +
                          "', not a file or a block device; open its disk file itself");
  }
  // The disk's own source, never one of its <backingStore>'s.
  const XmlElement* source = chosen->child("source");
  const std::string* path = source == nullptr ? nullptr : source->attribute(attribute);
  if (path == nullptr || path->empty()) {
    refuse(file_name, target_of(*chosen) + " has no source " + attribute + " (an empty drive)");
  }
  return {*path};
}

}  // namespace bootduet::disk::machine
