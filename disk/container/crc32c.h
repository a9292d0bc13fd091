// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of VHDX's headers, region
// tables and log entries.
#pragma once

#include <cstdint>
#include <span>

namespace bootduet::disk::container {

// The CRC-32C of `bytes`, continuing from `crc` (the value a previous call returned, or 0 to
// start).
std::uint32_t crc32c(std::span<const char> bytes, std::uint32_t crc = 0);

}  // namespace bootduet::disk::container
