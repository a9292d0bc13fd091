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

// The big-endian integer of `bytes` bytes (1 to 8) at `p`, for fields whose width is known only
// at run time, such as qcow2's refcounts.
inline std::uint64_t load_be_bytes(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

inline void store_be_bytes(char* p, int bytes, std::uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

// Whether two ranges share a byte.
constexpr bool overlaps(std::uint64_t a, std::uint64_t a_length, std::uint64_t b,
                        std::uint64_t b_length) {
  return a < b + b_length && b < a + a_length;
}

}  // namespace bootduet::host
