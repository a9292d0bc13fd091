// The guest disk inside an image file: the container is recognised by its own magic numbers,
// never by the file's name; anything not recognised is a raw disk.
#pragma once

#include <memory>
#include <span>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

enum class ContainerKind {
  kRaw,
  kFixedVhd,
  kDynamicVhd,
  kQcow2,
  kVdi,
  kVmdkSparse,
  kVmdkDescriptor,
  kVhdx
};

// What the first bytes of a file and its last 512 say it is (either may be shorter when the
// file is).
ContainerKind detect_container(std::span<const char> head, std::span<const char> tail);

// The guest disk of the image `file`; files it names are opened through `beside`. For writing,
// what cannot be written safely raises 72 here, before any write; an image whose tables
// contradict themselves or the file raises 57 when they are read.
// For writing, `file` must have been opened for writing only after host::open_again_for_writing
// or refuse_if_written_elsewhere found nobody else writing it; no other process may have any file
// it names open for writing either (70), which is asked here.
std::unique_ptr<BlockDevice> open_container(std::unique_ptr<FdDevice> file,
                                            const FileOpener& beside, bool writable);

// The same on a file in any device (an image in memory, for the fuzzers): the in-use check is
// made only of the files it names.
std::unique_ptr<BlockDevice> open_container_on(std::unique_ptr<BlockDevice> file,
                                               const FileOpener& beside, bool writable);

}  // namespace bootduet::disk::container
