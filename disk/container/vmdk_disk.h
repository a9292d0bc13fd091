// A VMDK disk as a whole: a monolithic sparse file, or a descriptor file and the extents it
// names; for a delta (a snapshot, with parentCID and parentFileNameHint) also the chain of parent
// disks its sparse extents fall back on, each only read. Written, a disk gets a new CID once, as
// VMware gives it one, so that a disk made over it can tell it changed.
#pragma once

#include <memory>
#include <span>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

// No real machine has a chain of snapshots this long.
inline constexpr int kDeepestVmdkChain = 64;

// The disk whose file (a "KDMV" sparse file or a descriptor) is `file`; extents are opened as
// parts of the image (FileOpener::open_part), parents as files only read (open_parent). A parent
// that is missing, whose CID is not the one the child records, a loop or a chain deeper than
// kDeepestVmdkChain raises 72 with the reason. `head` is the file's first bytes when they were
// read already (file_head.h).
std::unique_ptr<BlockDevice> open_vmdk(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                       bool writable, std::span<const char> head = {});

}  // namespace bootduet::disk::container
