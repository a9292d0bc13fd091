// The fixed parts of Hyper-V's VHDX: where its headers and region tables lie, the GUIDs that name
// its regions and metadata items, its block states, and the header's fields, which a reader
// checks and a writer seals with their CRC-32C.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disk/container/block_device.h"

namespace bootduet::disk::container::vhdx {

inline constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kKB = 1024;
inline constexpr std::uint64_t kSector = 4096;  // the unit of headers and of the log
inline constexpr std::uint64_t kHeaderAt[2] = {64 * kKB, 128 * kKB};
inline constexpr std::uint64_t kRegionTableAt[2] = {192 * kKB, 256 * kKB};
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::size_t kRegionTableBytes = 64 * 1024;
// The first megabyte holds the identifier, both headers and both region tables.
inline constexpr std::uint64_t kHeaderSection = kMB;

// A GUID as the file holds it: the first three fields little-endian, the last eight bytes as
// written.
using Guid = std::array<char, 16>;

namespace detail {
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// The GUID whose text is "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces allowed); nothing when
// the text is not one.
constexpr std::optional<Guid> parse_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return std::nullopt;
  }
  std::array<int, 16> value{};  // in the text's order
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    const int high = detail::hex_digit(text[at]);
    const int low = detail::hex_digit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    value[i] = high << 4 | low;
    at += 2;
  }
  // The first three fields are stored little-endian.
  constexpr std::size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid guid{};
  for (std::size_t i = 0; i < 16; ++i) guid[i] = static_cast<char>(value[kOrder[i]]);
  return guid;
}
// "{XXXXXXXX-...}", for messages.
std::string guid_text(const Guid& guid);
Guid guid_at(const char* bytes);
inline bool is_zero(const Guid& guid) {
  for (const char c : guid) {
    if (c != 0) return false;
  }
  return true;
}

// Regions.
inline constexpr Guid kBatRegion = *parse_guid("2DC27766-F623-4200-9D64-115E9BFD4A08");
inline constexpr Guid kMetadataRegion = *parse_guid("8B7CA206-4790-4B9A-B8FE-575F050F886E");
// Metadata items.
inline constexpr Guid kFileParameters = *parse_guid("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
inline constexpr Guid kVirtualDiskSize = *parse_guid("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
inline constexpr Guid kPage83Data = *parse_guid("BECA12AB-B2E6-4523-93EF-C309E000C746");
inline constexpr Guid kLogicalSectorSize = *parse_guid("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");
inline constexpr Guid kPhysicalSectorSize = *parse_guid("CDA348C7-445D-4471-9CC9-E9885251C556");
inline constexpr Guid kParentLocator = *parse_guid("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C");
// The parent locator type of a VHDX parent.
inline constexpr Guid kVhdxParentLocatorType = *parse_guid("B04AEFB7-D19E-4A81-B789-25B8E9445913");

// The low three bits of a BAT entry; the file offset in megabytes is in bits 20 to 63.
enum BlockState : std::uint64_t {
  kNotPresent = 0,
  kUndefined = 1,
  kZero = 2,
  kUnmapped = 3,
  kFullyPresent = 6,
  kPartiallyPresent = 7,
};
inline constexpr std::uint64_t kStateMask = 7;
inline constexpr std::uint64_t kSectorBitmapPresent = 6;
inline constexpr std::uint64_t entry_offset(std::uint64_t entry) {
  return (entry >> 20) * kMB;
}
inline constexpr std::uint64_t bat_entry(std::uint64_t state, std::uint64_t offset) {
  return (offset / kMB) << 20 | state;
}

// One of the two headers, as read (its 4 KB) with the fields a reader uses.
struct Header {
  std::string bytes;
  std::uint64_t sequence = 0;
  Guid file_write{};
  Guid data_write{};
  Guid log_guid{};
  std::uint32_t log_length = 0;
  std::uint64_t log_offset = 0;
};
inline constexpr std::size_t kFileWriteAt = 16;
inline constexpr std::size_t kDataWriteAt = 32;
inline constexpr std::size_t kLogGuidAt = 48;

// The header in `bytes` (4 KB) when its signature and checksum hold, else nothing.
std::optional<Header> parse_header(std::span<const char> bytes);
// The current header of the VHDX in `file`: of the two whose checksum holds, the one of the higher
// sequence number; nothing when the file is no VHDX or neither header holds.
std::optional<Header> read_current_header(BlockDevice& file);
// Sets the sequence number and the checksum of a header's 4 KB.
void seal_header(std::string& bytes, std::uint64_t sequence);

// Whether a file's first bytes are a VHDX's identifier.
bool probe(std::span<const char> head);

}  // namespace bootduet::disk::container::vhdx
