// Whether one disk is built on another: what a child's header names as its parent (a qcow2
// backing file, a differencing VHD's parent UUID and locators, a differencing VDI's link UUID, a
// delta VMDK's parent hint and CID, a differencing VHDX's parent linkage and locator), tested
// against one disk. Only headers are read, and
// nothing a child names is opened: a name is only asked whether it leads to the disk.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "disk/container/block_device.h"
#include "disk/container/container.h"

namespace bootduet::disk::container {

// As much of a file as these checks read at first: every header they look at.
inline constexpr std::size_t kChildHeadBytes = 4096;
// As much of a VMDK descriptor as they read: its header lines, which come first.
inline constexpr std::size_t kChildDescriptorBytes = 16384;

// What a child records of the disk it is built on, beside the disk's name.
struct DiskIdentity {
  ContainerKind kind = ContainerKind::kRaw;
  std::string vhd_uuid;         // a VHD's footer UUID, 16 bytes; empty for another format
  std::string vdi_uuid;         // a VDI's image UUID, 16 bytes
  std::string vmdk_cid;         // a VMDK's content ID as its descriptor writes it
  std::string vhdx_data_write;  // a VHDX's DataWriteGuid, 16 bytes
};

// The identity of `disk`, a container file as it lies; what cannot be read stays empty.
DiskIdentity identity_of(BlockDevice& disk);

// Whether `name`, as a child's header writes it (relative to the child's folder, or absolute),
// leads to the disk.
using LeadsToDisk = std::function<bool(const std::string& name)>;

// Each: whether `child`, whose first bytes are `head` (at most kChildHeadBytes), is a disk of
// that format built on the disk `disk` (reached through `leads`). A header that is not whole or
// makes no sense names nothing.
bool qcow2_builds_on(BlockDevice& child, std::span<const char> head, const LeadsToDisk& leads);
bool vhd_builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
                   const LeadsToDisk& leads);
bool vdi_builds_on(std::span<const char> head, const DiskIdentity& disk);
bool vmdk_builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
                    const LeadsToDisk& leads);
// A differencing VHDX names its parent's DataWriteGuid and paths in its metadata, megabytes into
// the file: its header, region table and metadata table are read.
bool vhdx_builds_on(BlockDevice& child, const DiskIdentity& disk, const LeadsToDisk& leads);

// The one of them that the head's container signature calls for; false for a file with none.
bool builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
               const LeadsToDisk& leads);

}  // namespace bootduet::disk::container
