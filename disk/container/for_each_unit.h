// Splits a request on a container's guest disk at the boundaries of its units (blocks, grains,
// clusters), so each format handles one unit at a time: the loop every format would otherwise
// write for itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace bootduet::disk::container {

// Calls piece(unit, offset_in_unit, part) for each part of `bytes` that lies within one unit of
// `unit_size` bytes, in order; `offset` is where `bytes` starts on the guest disk.
template <typename Byte, typename Piece>
void for_each_unit(std::uint64_t offset, std::span<Byte> bytes, std::uint64_t unit_size,
                   Piece&& piece) {
  while (!bytes.empty()) {
    const std::uint64_t unit = offset / unit_size;
    const std::uint64_t from = offset % unit_size;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), unit_size - from));
    piece(unit, from, bytes.first(count));
    offset += count;
    bytes = bytes.subspan(count);
  }
}

}  // namespace bootduet::disk::container
