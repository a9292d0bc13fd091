/*
 * Finds a VHDX's BAT and metadata regions and turns the metadata items into checked values.
 * read_regions takes the first region table that parse_regions accepts, and its metadata region is
 * what read_metadata expects. read_metadata checks the table's entries, fetches the items it knows
 * and, for a disk with a parent, has parse_locator decode the locator. parent_names then makes
 * from that locator the file names to try. Content that breaks a rule raises an error through
 * damaged or unsupported.
 */
#include "disk/container/vhdx_metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "disk/container/container_errors.h"
#include "disk/container/crc32c.h"
#include "host/byte_order.h"
#include "host/utf8.h"

namespace bootduet::disk::container::vhdx {

using host::fits;
using host::load_le;

namespace {

constexpr std::uint32_t kRegionSignature = 0x69676572;  // "regi"
// With 2047 entries of 32 bytes, both kinds of table stay within 64 KB: 16 + 65504 bytes for the
// regions, and 32 + 65504 = 65536 for the metadata.
constexpr std::uint32_t kMostEntries = 2047;
constexpr std::size_t kMetadataTableBytes = 64 * 1024;  // items lie after it
constexpr std::uint64_t kMostBlock = 256 * kMB;
constexpr std::uint64_t kLargestDisk = std::uint64_t{64} << 40;  // the format's 64 TB

// Gives nothing only for a wrong signature or checksum, which lets read_regions go on to the other
// copy. A table whose checksum holds but whose contents break a rule raises at once, and the other
// copy is not tried.
std::optional<Regions> parse_regions(const std::string& table) {
  if (load_le(table.data()) != kRegionSignature) return std::nullopt;
  if (crc32c_with_field_zeroed(table, 4) != load_le(table.data() + 4)) return std::nullopt;
  const std::uint32_t count = load_le(table.data() + 8);
  if (count > kMostEntries) damaged("the VHDX disk's region table has too many entries");
  Regions regions;
  bool bat = false;
  bool metadata = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* e = table.data() + 16 + 32 * i;
    const Guid id = guid_at(e);
    const Region region{load_le<std::uint64_t>(e + 16), load_le(e + 24)};
    const bool required = (load_le(e + 28) & 1) != 0;
    // `seen` points at the flag of a known region and is null for an unknown one, which is skipped
    // unless it is marked required.
    bool* seen = id == kBatRegion ? &bat : id == kMetadataRegion ? &metadata : nullptr;
    if (seen == nullptr) {
      if (required) {
        unsupported("the VHDX disk needs a region " + guid_text(id) +
                    " that this program does not know; open it in Hyper-V instead");
      }
      continue;
    }
    if (*seen) damaged("the VHDX disk's region table names the same region twice");
    *seen = true;
    // Regions must lie past the first megabyte, where the headers and region tables are. The
    // file's size isn't known here; read_metadata tests its own region against it.
    if (region.offset < kHeaderSection || region.offset % kMB != 0 || region.length == 0 ||
        region.length % kMB != 0) {
      damaged("the VHDX disk's region table names a region outside whole megabytes");
    }
    (id == kBatRegion ? regions.bat : regions.metadata) = region;
  }
  if (!bat || !metadata) damaged("the VHDX disk's region table lacks its BAT or its metadata");
  return regions;
}

// Decodes `length` bytes, not characters; an odd last byte is ignored. A surrogate without its
// partner, or a zero character, raises.
std::string utf8_of_utf16le(const char* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    std::uint32_t c = load_le<std::uint16_t>(bytes + i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
      const std::uint32_t low = load_le<std::uint16_t>(bytes + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // A pair makes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // second unit is then skipped in addition to the loop's own step.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c == 0 || (c >= 0xD800 && c < 0xE000))
      damaged("the VHDX disk's parent locator is not text");
    host::append_utf8(out, c);
  }
  return out;
}

// The item is a 20-byte header, 12 bytes for each entry, then the text they point to. Key and
// value offsets count from the item's start.
ParentLocator parse_locator(const std::string& item) {
  if (item.size() < 20) damaged("the VHDX disk's parent locator is too short");
  if (guid_at(item.data()) != kVhdxParentLocatorType) {
    unsupported("the VHDX disk's parent is not a VHDX; this program follows only VHDX parents");
  }
  const std::uint16_t count = load_le<std::uint16_t>(item.data() + 18);
  // Three entries need 20 + 36 = 56 bytes. The sum is done in 64 bits and tested before any entry
  // is read.
  if (20 + std::uint64_t{count} * 12 > item.size()) {
    damaged("the VHDX disk's parent locator has more entries than it holds");
  }
  ParentLocator locator;
  std::set<std::string> keys;
  for (std::uint16_t i = 0; i < count; ++i) {
    const char* e = item.data() + 20 + 12 * i;
    const std::uint32_t key_at = load_le(e);
    const std::uint32_t value_at = load_le(e + 4);
    const std::uint16_t key_length = load_le<std::uint16_t>(e + 8);
    const std::uint16_t value_length = load_le<std::uint16_t>(e + 10);
    if (!fits(key_at, key_length, item.size()) || !fits(value_at, value_length, item.size())) {
      damaged("the VHDX disk's parent locator has an entry outside it");
    }
    const std::string key = utf8_of_utf16le(item.data() + key_at, key_length);
    const std::string value = utf8_of_utf16le(item.data() + value_at, value_length);
    // A repeated key is refused, so no later value can replace an earlier one. Unknown keys are
    // accepted and dropped, but their text must still decode.
    if (!keys.insert(key).second) damaged("the VHDX disk's parent locator names a key twice");
    if (key == "parent_linkage") locator.linkage = value;
    if (key == "parent_linkage2") locator.linkage2 = value;
    if (key == "relative_path") locator.relative_path = value;
    if (key == "volume_path") locator.volume_path = value;
    if (key == "absolute_win32_path") locator.absolute_win32_path = value;
  }
  if (locator.linkage.empty()) damaged("the VHDX disk's parent locator has no parent_linkage");
  return locator;
}

// "C:\vm\base.vhdx" becomes "/vm/base.vhdx", and "..\base.vhdx" becomes "../base.vhdx".
std::string windows_path_here(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  // A drive letter means nothing here; the path is tried from the root.
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  return path;
}

}  // namespace

// Full paths come first, the relative one ahead of the absolute one, then the bare file name of
// each. "..\a\base.vhdx" and "C:\vm\base.vhdx" give "../a/base.vhdx", "/vm/base.vhdx" and
// "base.vhdx" twice, as repeats aren't removed. volume_path is not used.
std::vector<std::string> parent_names(const ParentLocator& locator) {
  std::vector<std::string> names;
  for (const std::string* path : {&locator.relative_path, &locator.absolute_win32_path}) {
    if (!path->empty()) names.push_back(windows_path_here(*path));
  }
  // `n` is fixed before the loop because the loop appends to the same vector; the names it adds
  // are not to be visited.
  for (std::size_t i = 0, n = names.size(); i < n; ++i) {
    const auto slash = names[i].rfind('/');
    if (slash != std::string::npos) names.push_back(names[i].substr(slash + 1));
  }
  return names;
}

// The two copies have no order of age to compare, so the first valid one is used. The file must
// reach past 320 KB, where the second table ends.
Regions read_regions(BlockDevice& file) {
  std::string table(kRegionTableBytes, '\0');
  for (const std::uint64_t at : kRegionTableAt) {
    file.read(at, table);
    if (const auto regions = parse_regions(table)) return *regions;
  }
  damaged("neither of the VHDX disk's region tables is valid; the disk is damaged");
}

Metadata read_metadata(BlockDevice& file, const Region& region) {
  if (!fits(region.offset, region.length, file.size())) {
    damaged("the VHDX disk's metadata region lies outside the file");
  }
  // Only the table's header and the entries it counts are read, most often in one read of a
  // sector: most of its 64 KB is unused.
  constexpr std::size_t kFirstRead = 512;
  std::string table(kFirstRead, '\0');
  file.read(region.offset, table);
  if (std::memcmp(table.data(), "metadata", 8) != 0) {
    damaged("the VHDX disk's metadata region has no metadata table");
  }
  const std::uint16_t count = load_le<std::uint16_t>(table.data() + 10);
  if (count > kMostEntries) damaged("the VHDX disk's metadata table has too many entries");
  // Up to 15 entries fit the first read, since 32 + 15 * 32 = 512. A 16th brings the table to 544
  // bytes, and only the 32 still lacking are read.
  if (32 + std::size_t{32} * count > kFirstRead) {
    table.resize(32 + std::size_t{32} * count);
    file.read(region.offset + kFirstRead, std::span(table).subspan(kFirstRead));
  }
  // Pairs a place in the region with the local string to fill, so nothing is fetched until every
  // table entry has passed its checks.
  struct Wanted {
    std::string* item;
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::vector<Wanted> wanted;
  Metadata m;
  std::set<Guid> seen;
  std::string parameters;
  std::string size;
  std::string logical;
  std::string physical;
  std::string locator;
  for (std::uint16_t i = 0; i < count; ++i) {
    const char* e = table.data() + 32 + 32 * i;
    const Guid id = guid_at(e);
    const std::uint32_t offset = load_le(e + 16);
    const std::uint32_t length = load_le(e + 20);
    const std::uint32_t flags = load_le(e + 24);
    const bool is_user = (flags & 1) != 0;
    const bool required = (flags & 4) != 0;
    if (!seen.insert(id).second) damaged("the VHDX disk's metadata table names an item twice");
    // Offsets count from the region's start, and items must lie after the 64 KB table. The 1 MB
    // limit bounds what one item can make the program allocate. An empty item may have any offset.
    if (length != 0 &&
        (offset < kMetadataTableBytes || length > kMB || !fits(offset, length, region.length))) {
      damaged("the VHDX disk's metadata table names an item outside its region");
    }
    std::string* item = nullptr;
    // A user item is never matched, even if its GUID equals that of a known item; when it is
    // marked required, it is refused.
    if (!is_user) {
      if (id == kFileParameters) item = &parameters;
      if (id == kVirtualDiskSize) item = &size;
      if (id == kLogicalSectorSize) item = &logical;
      if (id == kPhysicalSectorSize) item = &physical;
      if (id == kParentLocator) item = &locator;
      if (id == kPage83Data) continue;  // the SCSI identity, which nothing here uses
    }
    if (item == nullptr) {
      if (required) {
        unsupported("the VHDX disk needs a metadata item " + guid_text(id) +
                    " that this program does not know; open it in Hyper-V instead");
      }
      continue;
    }
    wanted.push_back({item, offset, length});
  }
  // The items a writer puts side by side are read at once.
  std::uint64_t low = region.length;
  std::uint64_t high = 0;
  for (const Wanted& w : wanted) {
    low = std::min<std::uint64_t>(low, w.offset);
    high = std::max<std::uint64_t>(high, std::uint64_t{w.offset} + w.length);
  }
  std::string together;
  // Testing high > low first keeps the unsigned difference from wrapping when nothing is wanted.
  // Items at 65536 and 65544 of 8 bytes each become one read of 16 bytes; items spread over more
  // than 64 KB are read one by one.
  if (high > low && high - low <= kMetadataTableBytes) {
    together.resize(high - low);
    file.read(region.offset + low, together);
  }
  for (const Wanted& w : wanted) {
    if (!together.empty()) {
      w.item->assign(together, w.offset - low, w.length);
    } else {
      w.item->assign(w.length, '\0');
      file.read(region.offset + w.offset, *w.item);
    }
  }
  // An absent item left its string empty, so this one test catches both missing and short items
  // before their bytes are decoded. Longer items pass, and the extra bytes are ignored.
  if (parameters.size() < 8 || size.size() < 8 || logical.size() < 4 || physical.size() < 4) {
    damaged("the VHDX disk lacks a metadata item every VHDX has");
  }
  m.block_size = load_le(parameters.data());
  const std::uint32_t bits = load_le(parameters.data() + 4);
  m.leave_blocks_allocated = (bits & 1) != 0;
  m.has_parent = (bits & 2) != 0;
  m.disk_size = load_le<std::uint64_t>(size.data());
  m.logical_sector_size = load_le(logical.data());
  m.physical_sector_size = load_le(physical.data());
  // A power of two shares no bit with the number below it: 2 MB passes, while 3 MB leaves the 2 MB
  // bit set and is refused.
  if (m.block_size < kMB || m.block_size > kMostBlock || (m.block_size & (m.block_size - 1)) != 0) {
    damaged("the VHDX disk's block size is not a power of two from 1 MB to 256 MB");
  }
  if ((m.logical_sector_size != 512 && m.logical_sector_size != 4096) ||
      (m.physical_sector_size != 512 && m.physical_sector_size != 4096)) {
    damaged("the VHDX disk's sector size is neither 512 nor 4096 bytes");
  }
  // The remainder is taken only after the sector size is known to be 512 or 4096, so it can't
  // divide by zero.
  if (m.disk_size == 0 || m.disk_size > kLargestDisk || m.disk_size % m.logical_sector_size != 0) {
    damaged("the VHDX disk's size is not whole sectors up to 64 TB");
  }
  // A locator on a disk whose parameters name no parent is never parsed.
  if (m.has_parent) {
    if (locator.empty()) damaged("the VHDX disk has a parent but no parent locator");
    m.parent = parse_locator(locator);
  }
  return m;
}

}  // namespace bootduet::disk::container::vhdx
