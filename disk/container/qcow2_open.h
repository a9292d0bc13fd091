// A qcow2 image opened with its chain of backing files: each found relative to the directory of
// the image that names it, opened read-only, at most 16 deep.
#pragma once

#include <memory>
#include <span>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

// The guest disk of the qcow2 image `file`. A backing file that is missing, of another format
// than the image says, or too deep in the chain raises 72. For writing, a backing file that
// another process has open for writing, or that QEMU's locks say another program may write,
// raises 70, and a lock is held on each for as long as the disk is open, so that QEMU does not
// start writing one meanwhile. `head` is the file's first bytes when they were read already
// (file_head.h).
std::unique_ptr<BlockDevice> open_qcow2(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, std::span<const char> head = {});

}  // namespace bootduet::disk::container
