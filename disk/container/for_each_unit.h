// Splits a request on a container's guest disk at the boundaries of its units (blocks, grains,
// clusters, or extents of any sizes), so each format handles one unit at a time: the loop every
// format would otherwise write for itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace bootduet::disk::container {

// Where a guest-disk offset falls: its unit, how far into that unit, and how many bytes of the
// unit are left from there (at least one).
struct UnitPlace {
  std::uint64_t unit;
  std::uint64_t from;
  std::uint64_t room;
};

// Calls piece(unit, offset_in_unit, part) for each part of `bytes` that lies within one unit, in
// order; `offset` is where `bytes` starts on the guest disk and place(offset) says where an
// offset falls.
template <typename Byte, typename Place, typename Piece>
void for_each_placed_unit(std::uint64_t offset, std::span<Byte> bytes, const Place& place,
                          Piece&& piece) {
  while (!bytes.empty()) {
    const UnitPlace at = place(offset);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), at.room));
    piece(at.unit, at.from, bytes.first(count));
    offset += count;
    bytes = bytes.subspan(count);
  }
}

// Units of `unit_size` bytes each.
template <typename Byte, typename Piece>
void for_each_unit(std::uint64_t offset, std::span<Byte> bytes, std::uint64_t unit_size,
                   Piece&& piece) {
  for_each_placed_unit(
      offset, bytes,
      [unit_size](std::uint64_t at) {
        const std::uint64_t from = at % unit_size;
        return UnitPlace{at / unit_size, from, unit_size - from};
      },
      piece);
}

// Units one after another from 0, unit i starting at starts[i] and the last one ending at `end`;
// a unit of no bytes is passed over. The caller has checked that the request lies below `end`.
template <typename Byte, typename Piece>
void for_each_unit(std::uint64_t offset, std::span<Byte> bytes,
                   std::span<const std::uint64_t> starts, std::uint64_t end, Piece&& piece) {
  for_each_placed_unit(
      offset, bytes,
      [starts, end](std::uint64_t at) {
        // The last unit that starts at or before `at`: after any empty ones that start there too.
        const auto i = static_cast<std::uint64_t>(
            std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1);
        const std::uint64_t stop = i + 1 < starts.size() ? starts[i + 1] : end;
        return UnitPlace{i, at - starts[i], stop - at};
      },
      piece);
}

}  // namespace bootduet::disk::container
