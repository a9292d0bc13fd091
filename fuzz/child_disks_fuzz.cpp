// Neighbours of a disk of any content: whether the bytes, as a file beside the disk, are a child
// of it (a qcow2 overlay, a differencing VHD or VDI, a delta VMDK), what they say of themselves
// as a disk, and what they give as a VirtualBox machine's media registry. Nothing may crash,
// read outside the bytes or allocate without bound.
#include <string>

#include "disk/container/child_disks.h"
#include "disk/container/vbox_registry_children.h"
#include "errors/run_time_error.h"

namespace container = bootduet::disk::container;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  container::MemoryDevice file(bytes);
  // The disk they are tested against: the identity the input gives itself, and one every child
  // format can name (its UUIDs and CID as the seeds' children write them).
  container::DiskIdentity seeded;
  seeded.vhd_uuid =
      std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
  seeded.vdi_uuid = seeded.vhd_uuid;
  seeded.vmdk_cid = "12345678";
  const container::DiskIdentity own = container::identity_of(file);
  const container::LeadsToDisk leads = [](const std::string& name) { return name == "base"; };
  const std::string head = bytes.substr(0, container::kChildHeadBytes);
  container::builds_on(file, head, seeded, leads);
  container::builds_on(file, head, own, leads);
  container::registry_children(bytes);
  return 0;
}
