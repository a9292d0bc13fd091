// VirtualBox's VDI, dynamic or fixed: a block map over blocks of the header's size, each entry a
// block's index in the data area, or unallocated, or a block of zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "disk/container/block_device.h"

namespace bootduet::disk::container {

class VdiDevice final : public BlockDevice {
 public:
  // A header or map that contradicts itself or the file raises 57; a kind that cannot be written
  // safely (a differencing or undo disk, extra block data) 72. A block inside the header's count
  // that no entry names, as a crash leaves one, is the next a write allocates. `head` is the
  // file's first bytes when they were read already (file_head.h).
  VdiDevice(std::unique_ptr<BlockDevice> file, bool writable, std::span<const char> head = {});

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_->flush(); }

 private:
  void allocate(std::uint64_t block, std::uint32_t from, std::span<const char> bytes);
  std::uint64_t block_start(std::uint64_t block) const {
    return data_offset_ + std::uint64_t{map_[block]} * block_size_;
  }

  std::unique_ptr<BlockDevice> file_;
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

}  // namespace bootduet::disk::container
