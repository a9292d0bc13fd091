#include "disk/container/vbox_media_registry.h"

#include "disk/container/xml_tree.h"
#include "host/ascii_case.h"

namespace bootduet::disk::container {

namespace {

// A UUID as the registry and our callers may write it: without braces, in lower case.
std::string plain_uuid(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  std::string plain(text);
  for (char& c : plain) c = host::ascii_lower(c);
  return plain;
}

// An element's name without its namespace prefix.
std::string_view local_name(const XmlElement& element) {
  const std::string_view name = element.name;
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const XmlElement* first_named(const XmlElement& element, std::string_view name) {
  if (local_name(element) == name) return &element;
  for (const XmlElement& child : element.children) {
    if (const XmlElement* found = first_named(child, name)) return found;
  }
  return nullptr;
}

// Children nest inside their parents, each at any depth below <HardDisks>.
const std::string* location_among(const XmlElement& element, const std::string& uuid) {
  for (const XmlElement& child : element.children) {
    if (local_name(child) != "HardDisk") continue;
    const std::string* id = child.attribute("uuid");
    const std::string* location = child.attribute("location");
    if (id != nullptr && location != nullptr && plain_uuid(*id) == uuid) return location;
    if (const std::string* nested = location_among(child, uuid)) return nested;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> vbox_medium_location(std::string_view vbox_xml, std::string_view uuid) {
  // A .vbox file is well-formed and declares no document type: anything else is no registry.
  const XmlReading reading = read_xml(vbox_xml);
  if (!reading.fault.empty()) return std::nullopt;
  const XmlElement* registry = first_named(reading.root, "MediaRegistry");
  if (registry == nullptr) return std::nullopt;
  for (const XmlElement& hard_disks : registry->children) {
    if (local_name(hard_disks) != "HardDisks") continue;
    if (const std::string* location = location_among(hard_disks, plain_uuid(uuid))) {
      return *location;
    }
  }
  return std::nullopt;
}

}  // namespace bootduet::disk::container
