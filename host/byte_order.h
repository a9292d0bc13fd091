// The integers of on-disk structures (container headers and tables, FAT boot sectors, directory
// entries and tables), in the byte order each format fixes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace bootduet::host {

// The host's value of the unsigned integer whose bytes are in the other order.
template <typename T>
T byte_swapped(T v) {
  static_assert(std::is_unsigned_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

// One load of the bytes, where a byte at a time would cost a dozen instructions a word in the
// loops over a container's tables.
template <typename T = std::uint32_t>
T load_be(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::big ? v : byte_swapped(v);
}

template <typename T = std::uint32_t>
T load_le(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? v : byte_swapped(v);
}

template <typename T>
void store_be(char* p, T v) {
  for (std::size_t i = sizeof(T); i-- > 0;) {
    p[i] = static_cast<char>(v & 0xFF);
    v = static_cast<T>(v >> 8);
  }
}

template <typename T>
void store_le(char* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<char>(v & 0xFF);
    v = static_cast<T>(v >> 8);
  }
}

// Whether [offset, offset + length) lies inside a file of `size` bytes, without overflow.
constexpr bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Whether two ranges share a byte.
constexpr bool overlap(std::uint64_t a, std::uint64_t a_length, std::uint64_t b,
                       std::uint64_t b_length) {
  return a < b + b_length && b < a + a_length;
}

}  // namespace bootduet::host
