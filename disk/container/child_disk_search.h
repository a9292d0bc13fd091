// Before a disk image is opened for a load or a save: no disk beside it is built on it. A save
// into a disk that snapshots or overlays build on would show each of them a mixture of old and
// new clusters, so the load refuses it and the user never edits in vain.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

// How far the search goes: it reads the names of a folder up to kMostFolderNames, the first
// bytes of at most kMostFilesLooked of its regular files (symbolic links are passed over), and
// the headers of at most kMostChildCandidates of them with a container signature.
inline constexpr std::size_t kMostFolderNames = 4096;
inline constexpr std::size_t kMostFilesLooked = 1024;
inline constexpr std::size_t kMostChildCandidates = 256;

// Raises 72, with a reason that names the child and the file to open instead, when a disk is
// built on the image `image` (an image file with status `status` in the folder `directory`): a
// disk in that folder or in the Snapshots folder in it, or one that the media registry of a
// VirtualBox machine file (.vbox) in that folder or the one above nests under the image. Files
// are read through `beside`, as files an image names are; one that cannot be read is passed
// over. A block device is no image, and nothing is looked for.
void refuse_if_built_on(BlockDevice& image, const struct stat& status, int directory,
                        const FileOpener& beside);

}  // namespace bootduet::disk::container
