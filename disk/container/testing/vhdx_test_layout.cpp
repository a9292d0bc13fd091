/*
 * Builds a VHDX file in memory at fixed places: headers and region tables in the first MiB, then
 * the log, the block table (BAT) and the metadata with one MiB each, then bitmaps and data blocks.
 * vhdx_image fills these through put, which grows the file as needed, and seal stamps a checksum
 * once a structure is complete. add_pending_log works on a finished image, placing an entry in its
 * log and sealing both headers again. vhdx_data_write_guid reads back from the header with the
 * higher sequence number.
 */
#include "disk/container/testing/vhdx_test_layout.h"

#include <algorithm>
#include <cstring>

#include "disk/container/crc32c.h"
#include "disk/container/vhdx_format.h"
#include "host/byte_order.h"

namespace bootduet::disk::container::testing {

using host::load_le;
using host::store_le;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLogAt = 1 * kMiB;
// One MiB holds 131072 entries of 8 bytes; a disk needing more would run into the metadata.
constexpr std::uint64_t kBatAt = 2 * kMiB;
constexpr std::uint64_t kMetadataAt = 3 * kMiB;
constexpr std::uint64_t kBlocksAt = 4 * kMiB;

// The bytes of a GUID given as text, first three fields little-endian.
std::string guid(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  std::string b(16, '\0');
  for (int i = 0; i < 16; ++i)
    b[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // Entry i names the text byte stored at i: a GUID starting 2DC27766-F623 is stored as 66 77 C2
  // 2D 23 F6.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i) out[i] = b[order[i]];
  return out;
}

// A zero high byte after each character is right for ASCII only.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Replaces as many bytes as it writes, so nothing behind them moves; a gap before `at` is filled
// with zeros.
void put(std::string& file, std::uint64_t at, const std::string& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  file.replace(at, bytes.size(), bytes);
}

// The checksum covers its own field as zero, so an old value must be cleared before it is computed
// again. Any later change to the range needs another call.
void seal(std::string& file, std::uint64_t at, std::size_t length) {
  std::memset(&file[at + 4], 0, 4);
  store_le(&file[at + 4], crc32c(std::string_view(file).substr(at, length)));
}

// The checksum is left zero for seal, and so is the log GUID at 48, which says that no log is
// pending.
std::string header(std::uint64_t sequence, const std::string& data_write) {
  std::string h(4096, '\0');
  std::memcpy(h.data(), "head", 4);
  store_le(&h[8], sequence);
  h.replace(16, 16, guid("{11111111-2222-3333-4444-555555555555}"));
  h.replace(32, 16, data_write);
  store_le(&h[64], std::uint16_t{0});
  store_le(&h[66], std::uint16_t{1});
  store_le(&h[68], static_cast<std::uint32_t>(kMiB));
  store_le(&h[72], kLogAt);
  return h;
}

std::string parent_locator(const VhdxLayout& l) {
  std::vector<std::pair<std::string, std::string>> entries = {{"parent_linkage", l.parent_linkage}};
  if (!l.relative_path.empty()) entries.push_back({"relative_path", l.relative_path});
  if (!l.absolute_win32_path.empty()) {
    entries.push_back({"absolute_win32_path", l.absolute_win32_path});
  }
  std::string item = guid("{B04AEFB7-D19E-4A81-B789-25B8E9445913}");
  // Two reserved bytes, then the two-byte entry count at 18.
  item += std::string(4, '\0');
  store_le(&item[18], static_cast<std::uint16_t>(entries.size()));
  std::string strings;
  // Offsets count from the start of the item. With two entries the strings start at 44, and the 28
  // bytes of the first key put its value at 72.
  const std::size_t strings_at = 20 + 12 * entries.size();
  for (const auto& [key, value] : entries) {
    std::string e(12, '\0');
    const std::string k = utf16le(key);
    const std::string v = utf16le(value);
    store_le(&e[0], static_cast<std::uint32_t>(strings_at + strings.size()));
    strings += k;
    store_le(&e[4], static_cast<std::uint32_t>(strings_at + strings.size()));
    strings += v;
    // Lengths are in bytes, twice the number of characters.
    store_le(&e[8], static_cast<std::uint16_t>(k.size()));
    store_le(&e[10], static_cast<std::uint16_t>(v.size()));
    item += e;
  }
  return item + strings;
}

}  // namespace

std::string vhdx_image(const VhdxLayout& l) {
  std::string file(kBlocksAt, '\0');
  put(file, 0, "vhdxfile");
  const std::string data_write = guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  put(file, 64 * 1024, header(1, data_write));
  // The higher sequence number makes the second header the current one.
  put(file, 128 * 1024, header(2, data_write));
  seal(file, 64 * 1024, 4096);
  seal(file, 128 * 1024, 4096);

  // Region table, both copies.
  std::string regions(64 * 1024, '\0');
  std::memcpy(regions.data(), "regi", 4);
  std::vector<std::pair<std::string, std::uint64_t>> named = {
      {guid("{2DC27766-F623-4200-9D64-115E9BFD4A08}"), kBatAt},
      {guid("{8B7CA206-4790-4B9A-B8FE-575F050F886E}"), kMetadataAt}};
  // The extra region takes the MiB at kBlocksAt, so the blocks further down start one MiB later. A
  // reader must refuse a required region it does not know.
  if (l.unknown_required_region) {
    named.push_back({guid("{01234567-89AB-CDEF-0123-456789ABCDEF}"), kBlocksAt});
  }
  store_le(&regions[8], static_cast<std::uint32_t>(named.size()));
  for (std::size_t i = 0; i < named.size(); ++i) {
    char* e = &regions[16 + 32 * i];
    std::memcpy(e, named[i].first.data(), 16);
    store_le(e + 16, named[i].second);
    store_le(e + 24, static_cast<std::uint32_t>(kMiB));
    store_le(e + 28, std::uint32_t{1});  // required
  }
  put(file, 192 * 1024, regions);
  put(file, 256 * 1024, regions);
  // Each copy carries its own checksum, taken over the full 64 KiB.
  seal(file, 192 * 1024, 64 * 1024);
  seal(file, 256 * 1024, 64 * 1024);
  if (l.unknown_required_region) file.resize(kBlocksAt + kMiB, '\0');

  // Metadata.
  std::vector<std::pair<std::string, std::string>> items;
  std::string parameters(8, '\0');
  store_le(&parameters[0], l.block_size);
  store_le(&parameters[4], std::uint32_t{l.differencing ? 2u : 0u});
  std::string size(8, '\0');
  store_le(&size[0], l.disk_size);
  std::string logical(4, '\0');
  store_le(&logical[0], l.logical_sector);
  std::string physical(4, '\0');
  store_le(&physical[0], std::uint32_t{4096});
  items.push_back({"{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}", parameters});
  items.push_back({"{2FA54224-CD1B-4876-B211-5DBED83BF4B8}", size});
  items.push_back({"{BECA12AB-B2E6-4523-93EF-C309E000C746}", std::string(16, 'p')});
  items.push_back({"{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}", logical});
  items.push_back({"{CDA348C7-445D-4471-9CC9-E9885251C556}", physical});
  if (l.differencing)
    items.push_back({"{A8D35F2D-B30B-454D-ABF7-D3D84834AB0C}", parent_locator(l)});
  if (l.unknown_required_metadata) {
    items.push_back({"{FEDCBA98-7654-3210-FEDC-BA9876543210}", std::string(8, 'u')});
  }
  std::string table(32, '\0');
  std::memcpy(table.data(), "metadata", 8);
  store_le(&table[10], static_cast<std::uint16_t>(items.size()));
  // Item offsets count from the start of the metadata region; the first 64 KiB belong to the
  // table.
  std::uint32_t item_at = 64 * 1024;
  for (const auto& [id, value] : items) {
    std::string e(32, '\0');
    e.replace(0, 16, guid(id));
    store_le(&e[16], item_at);
    store_le(&e[20], static_cast<std::uint32_t>(value.size()));
    const bool virtual_disk = id == "{2FA54224-CD1B-4876-B211-5DBED83BF4B8}" ||
                              id == "{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}" ||
                              id == "{CDA348C7-445D-4471-9CC9-E9885251C556}" ||
                              id == "{BECA12AB-B2E6-4523-93EF-C309E000C746}";
    // Bit 2 marks an item as required, and bit 1 as describing the virtual disk. The sizes and the
    // disk's identifier get 6, while the file parameters and the parent locator get 4.
    store_le(&e[24], std::uint32_t{(virtual_disk ? 2u : 0u) | 4u});
    table += e;
    put(file, kMetadataAt + item_at, value);
    // Rounded up to 8, so a 4-byte sector size still advances by 8.
    item_at += static_cast<std::uint32_t>((value.size() + 7) / 8 * 8);
  }
  put(file, kMetadataAt, table);

  // The BAT and the blocks.
  const std::uint64_t chunk_ratio = (std::uint64_t{1} << 23) * l.logical_sector / l.block_size;
  const std::uint64_t blocks = (l.disk_size + l.block_size - 1) / l.block_size;
  std::uint64_t next = kBlocksAt;
  if (l.unknown_required_region) next += kMiB;
  const auto set_entry = [&](std::uint64_t index, std::uint64_t state, std::uint64_t offset) {
    std::string e(8, '\0');
    // The offset is kept in whole MiB from bit 20 up, with the state in the low bits: 4 MiB in
    // state 6 gives 0x400006. An offset off a MiB boundary would be rounded down.
    store_le(&e[0], (offset / kMiB) << 20 | state);
    put(file, kBatAt + index * 8, e);
  };
  if (!l.differencing) {
    for (std::uint64_t b = 0; b < blocks; ++b) {
      // `data` must reach at least the start of the last block, since substr throws beyond the
      // end. An empty or all-zero piece gets no entry and takes no space.
      const std::string block = l.data.substr(b * l.block_size, l.block_size);
      if (block.find_first_not_of('\0') == std::string::npos) continue;
      // A bitmap slot follows every chunk_ratio data entries. With a ratio of 2048, slot 2048 is
      // the bitmap's and block 2048 moves to 2049.
      set_entry(b + b / chunk_ratio, 6, next);
      put(file, next, block);
      // Fills a short last block to its full size, so the next one starts where `next` says.
      file.resize(next + l.block_size, '\0');
      next += l.block_size;
    }
    return file;
  }
  // Owned sectors: their blocks partly present, with a sector bitmap for each chunk.
  std::map<std::uint64_t, std::uint64_t> block_at;
  std::map<std::uint64_t, std::uint64_t> bitmap_at;
  const std::uint64_t per_block = l.block_size / l.logical_sector;
  for (const auto& [sector, bytes] : l.own) {
    const std::uint64_t b = sector / per_block;
    const std::uint64_t chunk = b / chunk_ratio;
    if (!bitmap_at.count(chunk)) {
      bitmap_at[chunk] = next;
      // The new bitmap is all zeros, so every sector of the chunk is the parent's until its bit is
      // set.
      file.resize(next + kMiB, '\0');
      next += kMiB;
      // The bitmap's slot comes after its chunk's data entries: 2048 for chunk 0 and 4097 for
      // chunk 1 at a ratio of 2048.
      set_entry(chunk * (chunk_ratio + 1) + chunk_ratio, 6, bitmap_at[chunk]);
    }
    if (!block_at.count(b)) {
      block_at[b] = next;
      file.resize(next + l.block_size, '\0');
      next += l.block_size;
      // State 7 is partly present: the bitmap decides sector by sector whether this file or the
      // parent is read.
      set_entry(b + b / chunk_ratio, 7, block_at[b]);
    }
    put(file, block_at[b] + (sector % per_block) * l.logical_sector, bytes);
    // Bits count sectors from the start of the chunk, lowest bit first. With 4096 sectors to a
    // block, sector 5000 is sector 904 of block 1, so it is bit 5000, the lowest of byte 625.
    const std::uint64_t bit = (b % chunk_ratio) * per_block + sector % per_block;
    file[bitmap_at[chunk] + bit / 8] =
        static_cast<char>(file[bitmap_at[chunk] + bit / 8] | (1 << (bit % 8)));
  }
  return file;
}

std::string vhdx_data_write_guid(const std::string& file) {
  const std::uint64_t one = load_le<std::uint64_t>(&file[64 * 1024 + 8]);
  const std::uint64_t two = load_le<std::uint64_t>(&file[128 * 1024 + 8]);
  // The header with the higher sequence number is current; on a tie the first is used. The GUID
  // lies 32 bytes in.
  const std::size_t at = (two > one ? 128 : 64) * 1024 + 32;
  vhdx::Guid written{};
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), written.size(), written.begin());
  return vhdx::guid_text(written);
}

void add_pending_log(std::string& file, const std::vector<PendingWrite>& writes,
                     bool corrupt_checksum) {
  const std::uint64_t log_at = load_le<std::uint64_t>(&file[64 * 1024 + 72]);
  const std::string log_guid = guid("{0F0E0D0C-0B0A-0908-0706-050403020100}");
  std::size_t data_sectors = 0;
  // Data must come in whole 4096-byte sectors, as a remainder would be dropped. A write without
  // data stands for a run of zeros and adds no data sector.
  for (const PendingWrite& w : writes) data_sectors += w.data.size() / 4096;
  const std::size_t leading = (64 + 32 * writes.size() + 4095) / 4096;
  std::string entry((leading + data_sectors) * 4096, '\0');
  const std::uint64_t sequence = 0x0000000500000007;  // both halves in the data sectors
  std::memcpy(entry.data(), "loge", 4);
  store_le(&entry[8], static_cast<std::uint32_t>(entry.size()));
  // The tail is the log's start, where this entry lies, so replay begins and ends with it.
  store_le(&entry[12], std::uint32_t{0});
  store_le(&entry[16], sequence);
  std::size_t descriptors = 0;
  std::size_t sector = leading;
  for (const PendingWrite& w : writes) {
    if (w.data.empty()) {
      char* d = &entry[64 + 32 * descriptors++];
      std::memcpy(d, "zero", 4);
      store_le(d + 8, w.zeros);
      store_le(d + 16, w.offset);
      store_le(d + 24, sequence);
      continue;
    }
    for (std::size_t s = 0; s < w.data.size() / 4096; ++s) {
      const char* from = w.data.data() + s * 4096;
      char* d = &entry[64 + 32 * descriptors++];
      std::memcpy(d, "desc", 4);
      // The data sector's signature and sequence halves take 12 bytes of the payload's room. The
      // descriptor therefore carries the first 8 and last 4 bytes, and the sector the 4084
      // between.
      std::memcpy(d + 4, from + 4092, 4);
      std::memcpy(d + 8, from, 8);
      store_le(d + 16, w.offset + s * 4096);
      store_le(d + 24, sequence);
      char* data = &entry[4096 * sector++];
      std::memcpy(data, "data", 4);
      // The high half goes in front and the low half at the end, so a reader can tell a torn
      // sector by comparing both with the descriptor.
      store_le(data + 4, static_cast<std::uint32_t>(sequence >> 32));
      std::memcpy(data + 8, from + 8, 4084);
      store_le(data + 4092, static_cast<std::uint32_t>(sequence));
    }
  }
  store_le(&entry[24], static_cast<std::uint32_t>(descriptors));
  entry.replace(32, 16, log_guid);
  // Both file sizes are the present one, because the entry goes into log space that already
  // exists.
  store_le(&entry[48], static_cast<std::uint64_t>(file.size()));
  store_le(&entry[56], static_cast<std::uint64_t>(file.size()));
  // Computed last, over the finished entry with its checksum field still zero. Flipping one bit is
  // enough to make the entry invalid.
  store_le(&entry[4], crc32c(entry) ^ (corrupt_checksum ? 1u : 0u));
  put(file, log_at, entry);
  for (const std::size_t h : {64 * 1024, 128 * 1024}) {
    // An entry counts only if its GUID matches the header's. Both headers get it, so the log is
    // pending whichever one is read, and the change calls for new checksums.
    file.replace(h + 48, 16, log_guid);
    seal(file, h, 4096);
  }
}

}  // namespace bootduet::disk::container::testing
