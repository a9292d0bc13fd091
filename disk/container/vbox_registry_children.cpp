#include "disk/container/vbox_registry_children.h"

#include "disk/container/xml_tree.h"

namespace bootduet::disk::container {

namespace {

// The name without a namespace prefix.
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string location_of(const XmlElement& hard_disk) {
  for (const auto& [key, value] : hard_disk.attributes) {
    if (local_name(key) == "location") return value;
  }
  return {};
}

// Walks the tree in document order, as a stream reader would meet the elements, and stops at
// the same bounds.
struct Walk {
  // The <HardDisk> elements around the one being read: each one's location, and whether a
  // child of it was recorded already.
  struct Open {
    std::string location;
    bool child_recorded = false;
  };
  std::vector<Open> open;
  std::vector<RegistryChild> children;
  bool stopped = false;

  void visit(const XmlElement& element) {
    const bool hard_disk = local_name(element.name) == "HardDisk";
    if (hard_disk) {
      std::string location = location_of(element);
      if (!open.empty() && !open.back().child_recorded) {
        children.push_back({open.back().location, location});
        open.back().child_recorded = true;
        if (children.size() >= kMostRegistryParents) stopped = true;
      }
      open.push_back({std::move(location)});
      if (open.size() > kDeepestRegistryNesting) stopped = true;
    }
    // The tree's own depth bound keeps this recursion shallow.
    for (const XmlElement& child : element.children) {
      if (stopped) break;
      visit(child);
    }
    if (hard_disk) open.pop_back();
  }
};

}  // namespace

std::vector<RegistryChild> registry_children(std::string_view xml) {
  // What was read before a fault counts, as it would with a stream; a document type stops the
  // reading before the first element.
  const XmlReading reading = read_xml(xml);
  Walk walk;
  if (!reading.root.name.empty()) walk.visit(reading.root);
  return std::move(walk.children);
}

}  // namespace bootduet::disk::container
