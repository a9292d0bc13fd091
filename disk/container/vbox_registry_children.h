// What a VirtualBox machine's media registry (the <MediaRegistry> of its .vbox file) says about
// snapshots: a <HardDisk> nested inside another is a differencing image built on that one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bootduet::disk::container {

// A hard disk of the registry that another one is built on, and the first such child; each
// location as the registry writes it (relative to the .vbox file's folder, or absolute).
struct RegistryChild {
  std::string parent_location;
  std::string child_location;
};

// No real machine comes near these: a registry that does stops being read there.
inline constexpr std::size_t kMostRegistryParents = 256;
inline constexpr std::size_t kDeepestRegistryNesting = 64;

// Every hard disk in `xml` that has another nested in it, in document order. XML that is not
// well formed, or declares a document type (a .vbox file never does; entities are no way to
// make the reader work), gives what was read before the fault.
std::vector<RegistryChild> registry_children(std::string_view xml);

}  // namespace bootduet::disk::container
