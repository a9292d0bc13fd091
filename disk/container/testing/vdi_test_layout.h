// Differencing VDIs for the tests, written from the format's published header layout: qemu-img
// reads and makes dynamic and fixed VDIs only, and VirtualBox is not at hand.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace bootduet::disk::container::testing {

// What a VDI header says of the disk and of itself.
struct VdiHeaderFacts {
  std::string uuid;          // 16 bytes, as stored
  std::string modification;  // 16 bytes
  std::uint64_t size = 0;
  std::uint32_t block_size = 0;
};
VdiHeaderFacts vdi_facts(const std::string& image);

// A fresh UUID's 16 bytes, from a seeded generator.
std::string test_uuid(unsigned seed);

// A differencing VDI's bytes over the disk `parent` describes, owning the blocks in `own` (block
// number to its bytes, each a whole block) and marking those in `zero` as zeros; every other
// block is the parent's. `uuid` is its own UUID; the header's link to the parent is
// `parent.uuid` and `parent.modification`.
std::string differencing_vdi(const VdiHeaderFacts& parent, const std::string& uuid,
                             const std::map<std::uint32_t, std::string>& own,
                             const std::set<std::uint32_t>& zero = {});

// A VirtualBox machine file whose media registry holds `base` (UUID text and location) with
// `child` nested inside it.
std::string vbox_machine(const std::string& base_uuid, const std::string& base_location,
                         const std::string& child_uuid, const std::string& child_location);

}  // namespace bootduet::disk::container::testing
