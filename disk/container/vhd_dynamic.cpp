#include "disk/container/vhd_dynamic.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/mac_alias.h"
#include "disk/container/table_words.h"
#include "disk/container/unit_claims.h"
#include "disk/container/window_device.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"
#include "host/claims.h"
#include "host/utf8.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_be;
using host::load_le;
using host::overlaps;
using host::store_be;

namespace {

constexpr std::size_t kHeaderBytes = 1024;
constexpr std::uint32_t kDynamic = 3;
constexpr std::uint32_t kDifferencing = 4;
// No VHD has blocks beyond this: Virtual PC makes 512 KB or 2 MB blocks.
constexpr std::uint32_t kLargestBlock = std::uint32_t{1} << 25;
constexpr std::uint64_t kLargestDisk = std::uint64_t{2040} << 30;  // the format's own limit
constexpr int kDeepestChain = 16;
constexpr std::size_t kLargestLocator = 4096;

std::string read_bytes(BlockDevice& file, std::uint64_t offset, std::size_t count,
                       std::span<const char> head = {}) {
  if (!fits(offset, count, file.size())) damaged();
  std::string bytes(count, '\0');
  read_through_head(file, head, offset, bytes);
  return bytes;
}

// Virtual PC and older QEMU size the disk by its geometry, and the others by the footer's field;
// a geometry at its largest means the field, since the geometry cannot say more.
std::uint64_t disk_size(const std::string& footer) {
  const std::string creator = footer.substr(28, 4);
  const std::uint64_t cylinders = load_be<std::uint16_t>(&footer[56]);
  const std::uint64_t heads = static_cast<unsigned char>(footer[58]);
  const std::uint64_t sectors = static_cast<unsigned char>(footer[59]);
  const bool largest = cylinders == 65535 && heads == 16 && sectors == 255;
  if ((creator == "vpc " || creator == "qemu") && !largest) {
    return cylinders * heads * sectors * 512;
  }
  return load_be<std::uint64_t>(&footer[48]);
}

bool valid_footer(const std::string& footer) {
  return footer.size() == kVhdFooterBytes && probe_vhd_footer(footer) &&
         load_be(&footer[64]) == vhd_checksum(footer, 64);
}

// UTF-16 text as the UTF-8 of a Linux file name; nothing when it is not valid UTF-16.
std::optional<std::string> utf8_of_utf16(const std::string& bytes, bool big_endian) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = [&](std::size_t at) -> std::uint32_t {
      return big_endian ? load_be<std::uint16_t>(&bytes[at]) : load_le<std::uint16_t>(&bytes[at]);
    };
    std::uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xDC00 && c < 0xE000) return std::nullopt;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    host::append_utf8(out, c);
  }
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string last_component(const std::string& path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The names to try for the parent, best first: relative locators as they stand (Windows
// separators turned), absolute ones (and the paths of a Mac alias record) as they stand, then the
// parent's bare name beside the child, since a disk copied from another machine keeps its old
// absolute paths.
std::vector<std::string> parent_names(BlockDevice& file, const std::string& header) {
  std::vector<std::string> relative;
  std::vector<std::string> absolute;
  for (int i = 0; i < 8; ++i) {
    const char* entry = &header[576 + 24 * i];
    const std::string code(entry, 4);
    const std::uint32_t length = load_be(entry + 8);
    const std::uint64_t offset = load_be<std::uint64_t>(entry + 16);
    if (code == std::string(4, '\0') || length == 0) continue;
    if (length > kLargestLocator || !fits(offset, length, file.size())) damaged();
    const std::string data = read_bytes(file, offset, length);
    if (code == "Mac ") {
      // An alias record: its paths are absolute, its bare name is the last of them.
      for (const std::string& path : mac_alias_paths(data)) {
        absolute.push_back(path);
        if (last_component(path) != path) absolute.push_back(last_component(path));
      }
      continue;
    }
    std::optional<std::string> name;
    if (code == "W2ru" || code == "W2ku") {
      name = utf8_of_utf16(data, false);
    } else if (code == "MacX") {
      // A file URL: file://localhost/path or file:///path.
      std::string url = data.substr(0, data.find('\0'));
      for (const char* prefix : {"file://localhost", "file://"}) {
        if (url.rfind(prefix, 0) == 0) {
          url.erase(0, std::strlen(prefix));
          break;
        }
      }
      if (!url.empty()) name = url;
    }
    if (!name) continue;
    if (code == "W2ru" || code == "W2ku") {
      std::replace(name->begin(), name->end(), '\\', '/');
      // A drive letter means nothing here; its path is tried from the root.
      if (name->size() >= 2 && (*name)[1] == ':') name->erase(0, 2);
    }
    (code == "W2ru" ? relative : absolute).push_back(*name);
    absolute.push_back(last_component(*name));
  }
  if (const auto unicode = utf8_of_utf16(header.substr(64, 512), true)) {
    absolute.push_back(last_component(*unicode));
  }
  relative.insert(relative.end(), absolute.begin(), absolute.end());
  return relative;
}

}  // namespace

std::vector<std::string> vhd_parent_names(BlockDevice& file, const std::string& header) {
  return parent_names(file, header);
}

bool probe_vhd_footer(std::span<const char> bytes) {
  return starts_with_magic(bytes, "conectix");
}

bool vhd_footer_is_fixed(std::span<const char> footer) {
  constexpr std::uint32_t kFixedDisk = 2;
  return footer.size() >= 64 && load_be(footer.data() + 60) == kFixedDisk;
}

std::uint32_t vhd_checksum(const std::string& bytes, std::size_t checksum_at) {
  std::uint32_t sum = 0;
  for (const char c : bytes) sum += static_cast<unsigned char>(c);
  // The checksum's own bytes, as far as they lie in the bytes, count for nothing.
  for (std::size_t i = checksum_at; i < checksum_at + 4 && i < bytes.size(); ++i) {
    sum -= static_cast<unsigned char>(bytes[i]);
  }
  return ~sum;
}

bool is_vhd_dynamic_header(const std::string& header) {
  return header.size() >= 40 && header.compare(0, 8, "cxsparse") == 0 &&
         load_be(&header[36]) == vhd_checksum(header, 36);
}

VhdDynamicDevice::VhdDynamicDevice(std::unique_ptr<BlockDevice> file, const ParentSearch& search,
                                   bool writable, std::span<const char> head)
    : file_(std::move(file)) {
  const std::uint64_t file_size = file_->size();
  if (file_size < kVhdFooterBytes + kHeaderBytes) damaged();
  // The footer at the end is the one that counts, and the copy at 0 stands in for it when it is
  // not whole: a crash while a block was appended (the footer's new place extended, its bytes not
  // yet there), a writer that puts the block over the old footer before the new one, or a copy
  // cut short. The next write puts the missing one back (mend_footers).
  footer_ = read_bytes(*file_, file_size - kVhdFooterBytes, kVhdFooterBytes, head);
  const bool whole = valid_footer(footer_);
  // A disk only read (a parent, or the load) needs its copy only in place of the footer.
  const std::string copy =
      whole && !writable ? footer_ : read_bytes(*file_, 0, kVhdFooterBytes, head);
  if (!whole) footer_ = copy;
  if (!valid_footer(footer_)) damaged();
  // Where the trailing footer is, or will be put back: all the tables lie before it (checked
  // below), and the next block goes there.
  end_ = whole ? file_size - kVhdFooterBytes : (file_size & ~std::uint64_t{511});
  tail_missing_ = !whole && writable;
  copy_differs_ = copy != footer_;
  const std::uint32_t type = load_be(&footer_[60]);
  if (type != kDynamic && type != kDifferencing) {
    unsupported("a VHD of disk type " + std::to_string(type) +
                ", neither fixed, dynamic nor differencing; see it with: qemu-img info IMAGE");
  }
  uuid_ = footer_.substr(68, 16);
  time_stamp_ = load_be(&footer_[24]);
  size_ = disk_size(footer_);
  if (size_ == 0 || size_ > kLargestDisk) damaged();

  const std::uint64_t header_offset = load_be<std::uint64_t>(&footer_[16]);
  if (header_offset < kVhdFooterBytes || !fits(header_offset, kHeaderBytes, end_)) damaged();
  const std::string header = read_bytes(*file_, header_offset, kHeaderBytes, head);
  if (!is_vhd_dynamic_header(header)) damaged();
  table_offset_ = load_be<std::uint64_t>(&header[16]);
  const std::uint32_t entries = load_be(&header[28]);
  block_size_ = load_be(&header[32]);
  if (block_size_ < 512 || block_size_ > kLargestBlock || block_size_ % 512 != 0) damaged();
  bitmap_size_ = ((block_size_ / 512 + 7) / 8 + 511) / 512 * 512;
  const std::uint64_t blocks = (size_ + block_size_ - 1) / block_size_;
  if (entries < blocks) damaged();
  const std::uint64_t table_bytes = std::uint64_t{entries} * 4;
  if (!fits(table_offset_, table_bytes, end_) || table_offset_ < kVhdFooterBytes ||
      overlaps(table_offset_, table_bytes, header_offset, kHeaderBytes)) {
    damaged();
  }
  // Only the entries the disk's size reaches are used.
  table_ = std::make_unique_for_overwrite<std::uint32_t[]>(blocks);
  const std::span<std::uint32_t> table(table_.get(), blocks);
  read_through_head(*file_, head, table_offset_,
                    std::span(reinterpret_cast<char*>(table.data()), blocks * 4));
  // Every unit the tables claim, before the trailing footer (or where it should be): a block
  // past it, over the tables or over another block is damage.
  UnitClaims claims(end_);
  claims.claim(0, kVhdFooterBytes);
  claims.claim(header_offset, kHeaderBytes);
  claims.claim(table_offset_, table_bytes);
  const std::uint64_t block_bytes = std::uint64_t{bitmap_size_} + block_size_;
  // An unallocated entry reads the same in either byte order: only the others are turned into
  // the host's, as they are claimed.
  static_assert(kUnallocated == UINT32_MAX);
  for_each_below<kUnallocated>(table, [&](std::size_t b) {
    table[b] = load_be(reinterpret_cast<const char*>(&table[b]));
    claims.claim(block_start(b), block_bytes);
  });
  claims.check_disjoint();
  // A lost trailing footer goes back over the file's last sector when nothing claims it (the
  // place it had, or bytes of a block no entry names yet), else after the last claimed byte.
  if (!whole && end_ == file_size && claims.is_free(end_ - kVhdFooterBytes, kVhdFooterBytes)) {
    end_ -= kVhdFooterBytes;
  }
  if (type == kDifferencing) open_parent(header, search);
}

void VhdDynamicDevice::open_parent(const std::string& header, const ParentSearch& search) {
  if (search.depth >= kDeepestChain) damaged();  // a loop of parents, or one too deep to be real
  if (search.beside == nullptr) unsupported();
  const std::string parent_uuid = header.substr(40, 16);
  const std::uint32_t parent_time = load_be(&header[56]);
  // A name may find another disk (a file of the same name elsewhere): the next name is tried.
  for (const std::string& name : parent_names(*file_, header)) {
    FileOpener::Opened opened;
    try {
      opened = search.beside->open_parent(name);
    } catch (const RunTimeError&) {
      continue;
    }
    const std::uint64_t parent_file_size = opened.file->size();
    if (parent_file_size < kVhdFooterBytes) continue;
    std::string footer =
        read_bytes(*opened.file, parent_file_size - kVhdFooterBytes, kVhdFooterBytes);
    if (!valid_footer(footer) && parent_file_size >= kVhdFooterBytes * 2) {
      footer = read_bytes(*opened.file, 0, kVhdFooterBytes);
    }
    if (!valid_footer(footer) || footer.substr(68, 16) != parent_uuid ||
        load_be(&footer[24]) != parent_time) {
      continue;
    }
    if (search.saving && opened.fd >= 0) host::refuse_if_written_elsewhere(opened.fd);
    if (vhd_footer_is_fixed(footer)) {
      const std::uint64_t disk = parent_file_size - kVhdFooterBytes;
      parent_ = std::make_unique<WindowDevice>(std::move(opened.file), 0, disk);
    } else {
      // Its own parent is found beside it.
      const ParentSearch next{opened.beside.get(), search.depth + 1, search.saving};
      parent_ = std::make_unique<VhdDynamicDevice>(std::move(opened.file), next, false);
    }
    if (parent_->size() < size_) unsupported();
    return;
  }
  // No parent, or none that is the disk this child was made from.
  unsupported(
      "a differencing VHD whose parent disk was not found beside it (or is another "
      "disk of that name); put the parent back, or see what it needs with: qemu-img "
      "info --backing-chain IMAGE");
}

const std::string& VhdDynamicDevice::bitmap(std::uint64_t block) {
  auto found = bitmaps_.find(block);
  if (found == bitmaps_.end()) {
    found = bitmaps_.emplace(block, read_bytes(*file_, block_start(block), bitmap_size_)).first;
  }
  return found->second;
}

void VhdDynamicDevice::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size_)) damaged();
  for_each_unit(offset, out, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<char> part) {
                  read_in_block(block, static_cast<std::uint32_t>(from), part);
                });
}

void VhdDynamicDevice::read_in_block(std::uint64_t block, std::uint32_t from, std::span<char> out) {
  if (table_[block] == kUnallocated) {
    if (parent_) {
      parent_->read(block * block_size_ + from, out);
    } else {
      std::fill(out.begin(), out.end(), '\0');
    }
    return;
  }
  const std::uint64_t data = block_start(block) + bitmap_size_;
  if (!parent_) {
    // A dynamic disk's allocated block is its own whatever its bitmap says.
    file_->read(data + from, out);
    return;
  }
  // Runs of sectors of the same owner: the child where the bit is set, else the parent.
  const std::string& bits = bitmap(block);
  auto owned = [&](std::uint32_t at) {
    const std::uint32_t sector = at / 512;
    return (static_cast<unsigned char>(bits[sector / 8]) >> (7 - sector % 8) & 1) != 0;
  };
  std::uint32_t at = from;
  const std::uint32_t stop = from + static_cast<std::uint32_t>(out.size());
  while (at < stop) {
    const bool mine = owned(at);
    std::uint32_t run_end = std::min(stop, (at / 512 + 1) * 512);
    while (run_end < stop && owned(run_end) == mine) run_end = std::min(stop, run_end + 512);
    const auto piece = out.subspan(at - from, run_end - at);
    if (mine) {
      file_->read(data + at, piece);
    } else {
      parent_->read(block * block_size_ + at, piece);
    }
    at = run_end;
  }
}

void VhdDynamicDevice::mend_footers() {
  // The file ends in a footer before anything else is written, and then the copy at 0 matches it;
  // a crash between the two leaves a state that opens as this one did.
  if (tail_missing_) {
    file_->write(end_, footer_);
    file_->flush();
    tail_missing_ = false;
  }
  if (copy_differs_) {
    file_->write(0, footer_);
    file_->flush();
    copy_differs_ = false;
  }
}

// Write order of a dynamic or differencing VHD; the file must end in a valid footer at every
// moment, and a table entry or a bitmap bit never names bytes not yet on the medium:
//  1. On the first write, a footer missing at the end is written there and flushed, then the
//     copy at 0 made the same and flushed: a cut between them leaves a file that opens as before.
//  2. A new block: a footer after it first, flushed (the file's end moves on, still a footer);
//     then the block over the old footer, its bitmap all set and its data the disk's current
//     content, flushed; then its table entry, flushed with the next flush. A cut before the
//     entry leaves an unused block at the end, nothing the disk reads.
//  3. Into a differencing disk's block, whole sectors of data, flushed, and only then the bitmap
//     sectors whose bits change: a cut before them leaves those sectors the parent's, the old
//     content.
//  4. Into a dynamic disk's allocated block, the data in place.
void VhdDynamicDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  if (!fits(offset, bytes.size(), size_)) damaged();
  if (tail_missing_ || copy_differs_) mend_footers();
  for_each_unit(offset, bytes, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<const char> part) {
                  if (table_[block] == kUnallocated) {
                    allocate(block, static_cast<std::uint32_t>(from), part);
                  } else {
                    write_in_block(block, static_cast<std::uint32_t>(from), part);
                  }
                });
}

void VhdDynamicDevice::write_in_block(std::uint64_t block, std::uint32_t from,
                                      std::span<const char> bytes) {
  if (!parent_) {
    file_->write(block_start(block) + bitmap_size_ + from, bytes);
    return;
  }
  // A sector that becomes the child's is written whole: what the write leaves of it is the
  // sector's current content, perhaps the parent's.
  const std::uint32_t aligned = from / 512 * 512;
  const std::uint32_t aligned_end =
      (from + static_cast<std::uint32_t>(bytes.size()) + 511) / 512 * 512;
  std::string sectors(aligned_end - aligned, '\0');
  if (aligned != from || aligned_end != from + bytes.size()) read_in_block(block, aligned, sectors);
  std::memcpy(sectors.data() + (from - aligned), bytes.data(), bytes.size());
  file_->write(block_start(block) + bitmap_size_ + aligned, sectors);
  // A sector written into a differencing disk is the child's from now on: its bit is set once
  // the data is on the medium.
  std::string bits = bitmap(block);
  const std::uint32_t first = from / 512;
  const std::uint32_t last = (from + static_cast<std::uint32_t>(bytes.size()) - 1) / 512;
  bool changed = false;
  for (std::uint32_t s = first; s <= last; ++s) {
    const char mask = static_cast<char>(0x80 >> (s % 8));
    if ((bits[s / 8] & mask) == 0) {
      bits[s / 8] = static_cast<char>(bits[s / 8] | mask);
      changed = true;
    }
  }
  if (!changed) return;
  file_->flush();
  const std::uint32_t sector_first = first / 8 / 512 * 512;
  const std::uint32_t sector_end = (last / 8 / 512 + 1) * 512;
  file_->write(block_start(block) + sector_first,
               std::span(bits.data() + sector_first, sector_end - sector_first));
  bitmaps_[block] = std::move(bits);
}

void VhdDynamicDevice::allocate(std::uint64_t block, std::uint32_t from,
                                std::span<const char> bytes) {
  // The new block holds the disk's current content (zeros, or the parent's sectors), so every
  // bit of its bitmap is set.
  const std::uint64_t block_bytes = std::uint64_t{bitmap_size_} + block_size_;
  const std::uint64_t at = (end_ + 511) / 512 * 512;
  if (at / 512 >= kUnallocated || at + block_bytes + kVhdFooterBytes > (std::uint64_t{1} << 42)) {
    throw RunTimeError(err::kDiskFull);
  }
  std::string content(block_bytes, '\0');
  std::fill(content.begin(), content.begin() + bitmap_size_, '\xFF');
  const std::span<char> data(content.data() + bitmap_size_, block_size_);
  const std::uint64_t disk_offset = block * block_size_;
  const std::uint64_t within = std::min<std::uint64_t>(block_size_, size_ - disk_offset);
  if (parent_) parent_->read(disk_offset, data.first(within));
  std::memcpy(data.data() + from, bytes.data(), bytes.size());
  // The file must end in a valid footer at every moment: first a footer after the new block,
  // then the block over the old footer, and only then the table entry that uses the block.
  file_->write(at + block_bytes, footer_);
  file_->flush();
  file_->write(at, content);
  file_->flush();
  char entry[4];
  store_be(entry, static_cast<std::uint32_t>(at / 512));
  file_->write(table_offset_ + block * 4, std::span<const char>(entry, 4));
  table_[block] = static_cast<std::uint32_t>(at / 512);
  bitmaps_[block] = content.substr(0, bitmap_size_);
  end_ = at + block_bytes;
}

}  // namespace bootduet::disk::container
