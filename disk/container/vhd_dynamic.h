// Dynamic and differencing VHD (Virtual PC, 86Box, DOSBox-X): a block allocation table over
// blocks each led by a sector bitmap. A differencing disk's sectors whose bit is clear are its
// parent's, which is only ever read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container {

// A VHD's footer: at the file's end, and its copy at the start of a dynamic or differencing disk.
inline constexpr std::size_t kVhdFooterBytes = 512;

// Whether `bytes` begin with a VHD footer's cookie.
bool probe_vhd_footer(std::span<const char> bytes);

// Whether a footer says its disk is a fixed one: the whole disk before the footer, as it is.
bool vhd_footer_is_fixed(std::span<const char> footer);

// How a differencing disk finds its parent: the opener and how deep the chain already is.
struct ParentSearch {
  const FileOpener* beside = nullptr;
  int depth = 0;
  // Set when saving: each file the disk reads from must not be written by another program.
  bool saving = false;
};

class VhdDynamicDevice final : public BlockDevice {
 public:
  // `file` holds the footer copy at 0; its tables are checked here (57 when they contradict
  // themselves or the file). The footer in use is the trailing one, or the copy where that is
  // not whole; a writable disk's first write makes both of them that footer. A parent that is
  // missing or not the one recorded raises 72. `head` is the file's first bytes when they were
  // read already (file_head.h).
  VhdDynamicDevice(std::unique_ptr<BlockDevice> file, const ParentSearch& search, bool writable,
                   std::span<const char> head = {});

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_->flush(); }

  // The identity a child records of its parent: the footer's UUID and time stamp.
  const std::string& uuid() const { return uuid_; }
  std::uint32_t time_stamp() const { return time_stamp_; }

 private:
  static constexpr std::uint32_t kUnallocated = 0xFFFFFFFF;

  void read_in_block(std::uint64_t block, std::uint32_t from, std::span<char> out);
  void write_in_block(std::uint64_t block, std::uint32_t from, std::span<const char> bytes);
  void allocate(std::uint64_t block, std::uint32_t from, std::span<const char> bytes);
  const std::string& bitmap(std::uint64_t block);
  std::uint64_t block_start(std::uint64_t block) const {
    return std::uint64_t{table_[block]} * 512;
  }
  void open_parent(const std::string& header, const ParentSearch& search);
  void mend_footers();

  std::unique_ptr<BlockDevice> file_;
  std::unique_ptr<BlockDevice> parent_;  // only for a differencing disk
  std::string footer_;
  std::string uuid_;
  std::uint32_t time_stamp_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t block_size_ = 0;
  std::uint32_t bitmap_size_ = 0;
  std::uint64_t table_offset_ = 0;
  // Not zeroed first: the open reads every entry over it.
  std::unique_ptr<std::uint32_t[]> table_;
  std::uint64_t end_ = 0;      // where the trailing footer is, and the next block goes
  bool tail_missing_ = false;  // the trailing footer is to be written at end_
  bool copy_differs_ = false;  // the copy at 0 is to be made the trailing footer's
  std::map<std::uint64_t, std::string> bitmaps_;
};

// The names a differencing disk's dynamic header `header` (1024 bytes) gives its parent, best
// first, each relative to the disk's folder or absolute; its locators are read from `file`.
// A locator that leaves the file raises 57.
std::vector<std::string> vhd_parent_names(BlockDevice& file, const std::string& header);

// The footer's checksum: the ones' complement of the sum of its bytes but the checksum's own.
std::uint32_t vhd_checksum(const std::string& bytes, std::size_t checksum_at);

// Whether `header`, read where a footer says, is a whole dynamic header: its cookie and checksum.
bool is_vhd_dynamic_header(const std::string& header);

}  // namespace bootduet::disk::container
