// Reading and writing the little-endian fields of on-disk FAT structures in byte buffers, by the
// same loads and stores the containers' tables use.
#pragma once

#include <cstdint>

#include "host/byte_order.h"

namespace bootduet::disk::fat {

inline std::uint32_t le16(const char* p) {
  return host::load_le<std::uint16_t>(p);
}
inline std::uint32_t le32(const char* p) {
  return host::load_le<std::uint32_t>(p);
}
inline void put_le16(char* p, std::uint32_t value) {
  host::store_le(p, static_cast<std::uint16_t>(value));
}
inline void put_le32(char* p, std::uint32_t value) {
  host::store_le(p, value);
}

}  // namespace bootduet::disk::fat
