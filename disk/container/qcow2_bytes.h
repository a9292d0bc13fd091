// Big-endian fields in qcow2 metadata, read and written in place.
#pragma once

#include <cstdint>

namespace bootduet::disk::container {

inline std::uint64_t qcow2_get(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

inline void qcow2_put(char* p, int bytes, std::uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace bootduet::disk::container
