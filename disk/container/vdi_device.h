// VirtualBox's VDI, dynamic, fixed or differencing: a block map over blocks of the header's size,
// each entry a block's index in the data area, or unallocated, or a block of zeros. A
// differencing disk's unallocated block is its parent's (vdi_parent.h), which is only read; a
// write to it copies the whole block first. Written, a disk gets a new last-modification UUID
// once, as VirtualBox gives it one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

// How a differencing VDI finds its parent: where to look, whether a save will read it, and the
// UUIDs of the disks the chain has passed so far, the newest first (one of them again is a loop).
struct VdiChain {
  const FileOpener* beside = nullptr;
  bool saving = false;
  std::vector<std::string> passed;
};

class VdiDevice final : public BlockDevice {
 public:
  // A header or map that contradicts itself or the file raises 57; a kind that cannot be written
  // safely (an undo disk, extra block data) 72, and so does a differencing disk whose parent is
  // missing or not the disk it was made from. A block inside the header's count that no entry
  // names, as a crash leaves one, is the next a write allocates. `head` is the file's first bytes
  // when they were read already (file_head.h).
  VdiDevice(std::unique_ptr<BlockDevice> file, bool writable, std::span<const char> head = {},
            VdiChain chain = {});

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_->flush(); }

 private:
  void allocate(std::uint64_t block, std::uint32_t from, std::span<const char> bytes);
  // Gives the disk a new last-modification UUID, once a session, before its first write.
  void record_modification();
  // What the parent holds at `offset` (zeros past its end).
  void read_parent(std::uint64_t offset, std::span<char> out);
  std::uint64_t block_start(std::uint64_t block) const {
    return data_offset_ + std::uint64_t{map_[block]} * block_size_;
  }

  std::unique_ptr<BlockDevice> file_;
  std::unique_ptr<BlockDevice> parent_;  // only for a differencing disk
  bool modification_pending_ = false;
  std::uint64_t size_ = 0;
  std::uint32_t block_size_ = 0;
  std::uint64_t map_offset_ = 0;
  std::uint64_t data_offset_ = 0;
  std::uint32_t allocated_ = 0;
  std::uint32_t blocks_ = 0;
  // Not zeroed first: the open reads every entry over it.
  std::unique_ptr<std::uint32_t[]> map_;
  // Blocks inside the count that no entry names, highest first.
  std::vector<std::uint32_t> leaked_;
};

// Whether a file's first bytes hold VDI's signature.
bool probe_vdi(std::span<const char> head);

// Where a VDI header keeps what a chain is found by: the image's type, its own UUID and the UUID
// of its last change, and in a differencing image its parent's UUID and that parent's UUID of
// last change when the child was made.
inline constexpr std::size_t kVdiImageTypeAt = 0x4C;
inline constexpr std::size_t kVdiUuidAt = 0x188;
inline constexpr std::size_t kVdiModificationAt = 0x198;
inline constexpr std::size_t kVdiLinkUuidAt = 0x1A8;
inline constexpr std::size_t kVdiParentModificationAt = 0x1B8;
inline constexpr std::uint32_t kVdiDifferencing = 4;

}  // namespace bootduet::disk::container
