// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of VHDX's headers, region
// tables and log entries.
#pragma once

#include <cstdint>
#include <span>

namespace bootduet::disk::container {

// The CRC-32C of `bytes`, continuing from `crc` (the value a previous call returned, or 0 to
// start).
std::uint32_t crc32c(std::span<const char> bytes, std::uint32_t crc = 0);

// The same computed a byte at a time from tables, where the processor has no instruction for it.
std::uint32_t crc32c_portable(std::span<const char> bytes, std::uint32_t crc = 0);

// The CRC-32C of `bytes` with the 4 bytes at `field` (a checksum's own, inside them) read as
// zeros; `bytes` holds at least field + 4 bytes.
std::uint32_t crc32c_with_field_zeroed(std::span<const char> bytes, std::size_t field);

}  // namespace bootduet::disk::container
