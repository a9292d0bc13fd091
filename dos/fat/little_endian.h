// Reading and writing the little-endian fields of on-disk FAT structures in byte buffers.
#pragma once

#include <cstdint>

namespace bootduet::dos::fat {

inline std::uint32_t le16(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}
inline std::uint32_t le32(const char* p) {
  return le16(p) | le16(p + 2) << 16;
}
inline void put_le16(char* p, std::uint32_t value) {
  p[0] = static_cast<char>(value & 0xFF);
  p[1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void put_le32(char* p, std::uint32_t value) {
  put_le16(p, value & 0xFFFF);
  put_le16(p + 2, value >> 16);
}

}  // namespace bootduet::dos::fat
