/*
 * Checks and seals VHDX headers, and turns stored GUIDs into text. read_current_header tests the
 * identifier with probe and hands both header copies to parse_header, which gives nothing for a
 * copy whose signature or CRC-32C fails. seal_header writes the checksum that parse_header later
 * tests, so a changed header must pass through it before it is written.
 */
#include "disk/container/vhdx_format.h"

#include <cstdio>
#include <cstring>

#include "disk/container/block_device.h"
#include "disk/container/crc32c.h"
#include "host/byte_order.h"

namespace bootduet::disk::container::vhdx {

using host::load_le;
using host::store_le;

namespace {

constexpr std::uint32_t kHeaderSignature = 0x64616568;  // "head"

}  // namespace

std::string guid_text(const Guid& guid) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(guid[i]); };
  char text[40];
  // The first three fields are stored little-endian, so their bytes print backwards: stored 66 77
  // C2 2D comes out as 2DC27766. The 38 characters and the terminator fit the 40 bytes.
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b(3),
                b(2), b(1), b(0), b(5), b(4), b(7), b(6), b(8), b(9), b(10), b(11), b(12), b(13),
                b(14), b(15));
  return text;
}

Guid guid_at(const char* bytes) {
  Guid guid;
  std::memcpy(guid.data(), bytes, guid.size());
  return guid;
}

std::optional<Header> parse_header(std::span<const char> bytes) {
  if (bytes.size() != kHeaderBytes || load_le(bytes.data()) != kHeaderSignature) {
    return std::nullopt;
  }
  if (crc32c_with_field_zeroed(bytes, 4) != load_le(bytes.data() + 4)) return std::nullopt;
  Header header;
  header.bytes.assign(bytes.begin(), bytes.end());
  header.sequence = load_le<std::uint64_t>(bytes.data() + 8);
  header.file_write = guid_at(bytes.data() + kFileWriteAt);
  header.data_write = guid_at(bytes.data() + kDataWriteAt);
  header.log_guid = guid_at(bytes.data() + kLogGuidAt);
  header.log_length = load_le(bytes.data() + 68);
  header.log_offset = load_le<std::uint64_t>(bytes.data() + 72);
  return header;
}

std::optional<Header> read_current_header(BlockDevice& file) {
  if (file.size() < kHeaderSection) return std::nullopt;
  std::array<char, 8> identifier{};
  file.read(0, identifier);
  if (!probe(identifier)) return std::nullopt;
  std::optional<Header> current;
  for (const std::uint64_t at : kHeaderAt) {
    std::string bytes(kHeaderBytes, '\0');
    file.read(at, bytes);
    auto header = parse_header(bytes);
    // Strictly greater, so of two valid copies with equal sequence numbers the one at 64 KB stays.
    if (header && (!current || header->sequence > current->sequence)) current = std::move(header);
  }
  return current;
}

void seal_header(std::string& bytes, std::uint64_t sequence) {
  store_le(bytes.data() + 8, sequence);
  // The checksum covers the sequence number and counts its own field as zero, so both must be in
  // place before it is taken.
  std::memset(bytes.data() + 4, 0, 4);
  store_le(bytes.data() + 4, crc32c(bytes));
}

bool probe(std::span<const char> head) {
  return head.size() >= 8 && std::memcmp(head.data(), "vhdxfile", 8) == 0;
}

}  // namespace bootduet::disk::container::vhdx
