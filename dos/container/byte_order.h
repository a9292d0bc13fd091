// The integers of container headers and tables, in the byte order each format fixes.
#pragma once

#include <cstdint>
#include <string>

namespace bootduet::dos::container {

template <typename T = std::uint32_t>
T load_be(const char* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v = static_cast<T>(v << 8 | static_cast<unsigned char>(p[i]));
  return v;
}

template <typename T = std::uint32_t>
T load_le(const char* p) {
  T v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;)
    v = static_cast<T>(v << 8 | static_cast<unsigned char>(p[i]));
  return v;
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

}  // namespace bootduet::dos::container
