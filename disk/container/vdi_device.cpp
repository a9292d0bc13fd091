#include "disk/container/vdi_device.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/table_words.h"
#include "disk/container/unit_claims.h"
#include "disk/container/vdi_parent.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_le;
using host::store_le;

namespace {

constexpr std::uint32_t kSignature = 0xBEDA107F;
constexpr std::uint32_t kVersion = 0x00010001;
constexpr std::size_t kHeaderEnd = 0x1C8;  // through the parent's UUIDs
constexpr std::uint32_t kNormal = 1;
constexpr std::uint32_t kFixed = 2;
constexpr std::uint32_t kUndo = 3;
constexpr std::uint32_t kUnallocated = 0xFFFFFFFF;
constexpr std::uint32_t kZero = 0xFFFFFFFE;
// The two entries that name no block are the two largest values: one comparison tells them.
static_assert(kUnallocated == UINT32_MAX && kZero == kUnallocated - 1);
constexpr bool names_no_block(std::uint32_t entry) {
  return entry >= kZero;
}
// VirtualBox makes 1 MB blocks; no real image has blocks beyond this.
constexpr std::uint32_t kLargestBlock = std::uint32_t{1} << 25;
constexpr std::size_t kAllocatedAt = 0x184;

}  // namespace

bool probe_vdi(std::span<const char> head) {
  return head.size() >= 0x48 && load_le(head.data() + 0x40) == kSignature;
}

VdiDevice::VdiDevice(std::unique_ptr<BlockDevice> file, bool writable, std::span<const char> head,
                     VdiChain chain)
    : file_(std::move(file)), modification_pending_(writable) {
  const std::uint64_t file_size = file_->size();
  if (file_size < kHeaderEnd) damaged();
  char header_buffer[kHeaderEnd];
  const char* header = view_through_head(*file_, head, 0, header_buffer).data();
  if (!probe_vdi(std::span(header, kHeaderEnd))) damaged();
  if (load_le(&header[0x44]) != kVersion) unsupported();
  const std::uint32_t header_size = load_le(&header[0x48]);
  const std::uint32_t type = load_le(&header[kVdiImageTypeAt]);
  map_offset_ = load_le(&header[0x154]);
  data_offset_ = load_le(&header[0x158]);
  size_ = load_le<std::uint64_t>(&header[0x170]);
  block_size_ = load_le(&header[0x178]);
  const std::uint32_t extra = load_le(&header[0x17C]);
  const std::uint32_t blocks = load_le(&header[0x180]);
  allocated_ = load_le(&header[kAllocatedAt]);
  // An undo disk is VirtualBox's own, and data kept before each block is a layout no tool of ours
  // can check.
  if (type == kUndo) {
    unsupported("an undo VDI (image type 3) cannot be edited; open the disk it belongs to");
  }
  if (type != kNormal && type != kFixed && type != kVdiDifferencing) {
    unsupported("a VDI of image type " + std::to_string(type) + ", which no VirtualBox makes");
  }
  if (extra != 0) unsupported();
  if (header_size < kHeaderEnd - 0x48 || block_size_ < 512 || block_size_ > kLargestBlock ||
      (block_size_ & (block_size_ - 1)) != 0) {
    damaged();
  }
  const std::uint64_t map_bytes = std::uint64_t{blocks} * 4;
  if (map_offset_ < 0x48 + std::uint64_t{header_size} || !fits(map_offset_, map_bytes, file_size) ||
      data_offset_ < map_offset_ + map_bytes || data_offset_ > file_size) {
    damaged();
  }
  if (size_ == 0 || size_ > std::uint64_t{blocks} * block_size_ || allocated_ > blocks) damaged();
  blocks_ = blocks;
  map_ = std::make_unique_for_overwrite<std::uint32_t[]>(blocks);
  read_through_head(*file_, head, map_offset_,
                    std::span(reinterpret_cast<char*>(map_.get()), map_bytes));
  words_from_le(std::span(map_.get(), blocks));
  // Each entry names a block inside the count of allocated ones, and no other entry names it.
  std::vector<bool> seen(allocated_);
  for_each_below<kZero>(std::span(map_.get(), blocks), [&](std::size_t b) {
    if (map_[b] >= allocated_ || seen[map_[b]]) damaged();
    seen[map_[b]] = true;
  });
  // Every unit the tables claim, in the file's order: the header, the map, and the blocks in use,
  // which lie after both and inside the file. A block inside the count that no entry names is a
  // crash's leak (the count is raised before the entry), free for the next block.
  UnitClaims claims(file_size);
  claims.claim(0, 0x48 + std::uint64_t{header_size});
  claims.claim(map_offset_, map_bytes);
  for (std::uint32_t index = 0; index < allocated_; ++index) {
    const std::uint64_t at = data_offset_ + std::uint64_t{index} * block_size_;
    if (seen[index]) {
      claims.claim(at, block_size_);
    } else {
      leaked_.push_back(index);
    }
  }
  claims.check_disjoint();
  std::reverse(leaked_.begin(), leaked_.end());  // the lowest is taken first
  if (type == kVdiDifferencing) {
    // Its link is its parent's own UUID, and its parent's last change is the one it was made over.
    chain.passed.emplace_back(&header[kVdiUuidAt], 16);
    parent_ = open_vdi_parent(VdiLink{std::string(&header[kVdiLinkUuidAt], 16),
                                      std::string(&header[kVdiParentModificationAt], 16)},
                              chain);
  }
}

void VdiDevice::read_parent(std::uint64_t offset, std::span<char> out) {
  // A child may have been made larger than its parent.
  const std::uint64_t parent_size = parent_->size();
  const std::size_t held =
      offset >= parent_size
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), parent_size - offset));
  if (held != 0) parent_->read(offset, out.first(held));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(held), out.end(), '\0');
}

void VdiDevice::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size_)) damaged();
  for_each_unit(offset, out, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<char> part) {
                  if (map_[block] == kUnallocated && parent_) {
                    read_parent(block * block_size_ + from, part);
                  } else if (names_no_block(map_[block])) {
                    std::fill(part.begin(), part.end(), '\0');
                  } else {
                    file_->read(block_start(block) + from, part);
                  }
                });
}

// Write order of a VDI; the map never names a block not yet on the medium:
//  0. At a session's first write, a new last-modification UUID in the header, flushed: a cut
//     after it leaves a disk that says it changed, never one that changed without saying so.
//  1. A new block's whole content (zeros, or a differencing disk's parent's block, but for what
//     is written), flushed: a cut here leaves
//     bytes nothing names.
//  2. If the block is not one a crash left counted but unused, the header's count of allocated
//     blocks goes up, flushed: a cut here leaves a counted block nobody uses, which the next
//     open finds and the next allocation takes first.
//  3. The block's map entry, flushed with the next flush: the disk reads the new block.
//  4. Into an allocated block, the data in place.
void VdiDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  if (!fits(offset, bytes.size(), size_)) damaged();
  if (modification_pending_) record_modification();
  for_each_unit(offset, bytes, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<const char> part) {
                  if (names_no_block(map_[block])) {
                    allocate(block, static_cast<std::uint32_t>(from), part);
                  } else {
                    file_->write(block_start(block) + from, part);
                  }
                });
}

void VdiDevice::record_modification() {
  // As VirtualBox does at a session's first write: a disk made over this one tells by it that
  // this one changed since. One write within the header, on the medium before any block changes.
  std::random_device random;
  char uuid[16];
  for (char& byte : uuid) byte = static_cast<char>(random());
  uuid[7] = static_cast<char>((uuid[7] & 0x0F) | 0x40);  // a random UUID, version 4
  uuid[8] = static_cast<char>((uuid[8] & 0x3F) | 0x80);
  file_->write(kVdiModificationAt, std::span<const char>(uuid, 16));
  file_->flush();
  modification_pending_ = false;
}

void VdiDevice::allocate(std::uint64_t block, std::uint32_t from, std::span<const char> bytes) {
  // A block a crash left counted but unused is taken first: the count then says what the map
  // does again. Else the new block goes after the last one counted, so that one a crash left
  // written but uncounted is overwritten rather than shared. It holds what the disk showed there
  // (zeros, or the parent's block) but for what is written.
  const bool reused = !leaked_.empty();
  // A map that promised fewer blocks than it holds.
  if (!reused && allocated_ >= blocks_) damaged();
  const std::uint32_t index = reused ? leaked_.back() : allocated_;
  const std::uint64_t at = data_offset_ + std::uint64_t{index} * block_size_;
  std::string content(block_size_, '\0');
  if (map_[block] == kUnallocated && parent_) {
    const std::uint64_t start = block * block_size_;
    read_parent(start, std::span(content).first(static_cast<std::size_t>(
                           std::min<std::uint64_t>(block_size_, size_ - start))));
  }
  std::memcpy(content.data() + from, bytes.data(), bytes.size());
  file_->write(at, content);
  file_->flush();
  char word[4];
  if (reused) {
    leaked_.pop_back();
  } else {
    // The count first, then the entry: a crash between them leaves a block nobody uses.
    store_le(word, index + 1);
    file_->write(kAllocatedAt, std::span<const char>(word, 4));
    file_->flush();
    allocated_ = index + 1;
  }
  store_le(word, index);
  file_->write(map_offset_ + block * 4, std::span<const char>(word, 4));
  map_[block] = index;
}

}  // namespace bootduet::disk::container
