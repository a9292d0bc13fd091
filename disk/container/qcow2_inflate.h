// A compressed qcow2 cluster made whole again, by zlib (raw deflate) or zstd as the image's
// header says.
#pragma once

#include <span>
#include <string_view>

#include "disk/container/compression_library.h"

namespace bootduet::disk::container {

// Fills all of `cluster` from `compressed` (which may run on past the compressed data); data that
// does not inflate to a whole cluster raises 57, a library that cannot be opened 72.
void inflate_cluster(CompressionLibraries& libraries, std::string_view compressed, bool zstd,
                     std::span<char> cluster);

}  // namespace bootduet::disk::container
