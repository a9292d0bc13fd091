// A VMDK descriptor file: text naming the extents that make up the disk, one after another
// (flat files, sparse extents, runs of zeros), each found beside the descriptor.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

struct VmdkExtent {
  std::string access;  // RW, RDONLY or NOACCESS
  std::uint64_t sectors = 0;
  std::string type;  // FLAT, SPARSE, ZERO, ...
  std::string file;
  std::uint64_t offset = 0;  // sectors into a flat file
};

// The extents the descriptor lists; text that is no descriptor raises 57. A disk with a parent
// (a snapshot) raises 72.
std::vector<VmdkExtent> parse_vmdk_descriptor(const std::string& text);

// Whether a descriptor names a parent disk.
bool vmdk_descriptor_has_parent(const std::string& text);

// The disk a descriptor file describes; its extents are opened as parts of the image (see
// FileOpener::open_part). `head` is the file's first bytes when they were read already
// (file_head.h).
std::unique_ptr<BlockDevice> open_vmdk_descriptor(std::unique_ptr<BlockDevice> file,
                                                  const FileOpener& beside, bool writable,
                                                  std::span<const char> head = {});

// Whether a file's first bytes are a VMDK descriptor's first line.
bool probe_vmdk_descriptor(std::span<const char> head);

}  // namespace bootduet::disk::container
