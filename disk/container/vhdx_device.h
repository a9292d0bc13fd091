// Hyper-V's VHDX, fixed, dynamic or differencing: payload blocks named by a block allocation
// table, and for a differencing disk sector bitmaps that say which sectors of a partly present
// block are the child's; every other sector is the parent's, which is only ever read. Every
// change to the table, the bitmaps or the metadata goes through the file's log first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"
#include "disk/container/vhdx_format.h"
#include "disk/container/vhdx_log.h"
#include "disk/container/vhdx_metadata.h"

namespace bootduet::disk::container {

// How a differencing disk finds its parent: the opener, how deep the chain is already, and
// whether a save is coming (each file read from must then not be written by another program).
struct VhdxParentSearch {
  const FileOpener* beside = nullptr;
  int depth = 0;
  bool saving = false;
};

class VhdxDevice final : public BlockDevice {
 public:
  // Reads and checks the headers, the log, the region table, the metadata and the table (57 when
  // they contradict themselves or the file, 72 for what this program does not know). A log that
  // is not empty is replayed: in memory when the disk is only read, into the file (before any
  // other write) when it is `writable`. A parent that is missing, or is not the disk the child was
  // made from, raises 72.
  VhdxDevice(std::unique_ptr<BlockDevice> file, const VhdxParentSearch& search, bool writable);
  ~VhdxDevice() override;

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  // Into a present block in place; a new block is appended at the next whole megabyte, its table
  // entry kept until flush.
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  // Flushes the data, then commits what the table and bitmaps owe through the log.
  void flush() override;

  // What a child records of its parent.
  const vhdx::Guid& data_write_guid() const { return header().data_write; }
  std::uint32_t logical_sector_size() const { return logical_sector_; }

 private:
  const vhdx::Header& header() const { return headers_[current_]; }
  BlockDevice& source() { return replayed_ ? *replayed_ : *file_; }
  std::uint64_t bat_index(std::uint64_t block) const { return block + block / chunk_ratio_; }
  std::uint64_t bitmap_index(std::uint64_t block) const {
    return block / chunk_ratio_ * (chunk_ratio_ + 1) + chunk_ratio_;
  }
  void read_headers();
  void check_tables(std::uint64_t bat_offset, std::uint64_t bat_length, std::uint64_t meta_offset,
                    std::uint64_t meta_length);
  void open_parent(const vhdx::ParentLocator& locator, const VhdxParentSearch& search);
  void read_in_block(std::uint64_t block, std::uint64_t from, std::span<char> out);
  const std::string& bitmap(std::uint64_t block);
  bool sector_is_own(std::uint64_t block, std::uint64_t sector);
  void allocate(std::uint64_t block, std::uint64_t from, std::span<const char> bytes);
  void write_partial(std::uint64_t block, std::uint64_t from, std::span<const char> bytes);
  // Changes bytes of the table or a bitmap: kept in whole sectors until the next commit.
  void change_metadata(std::uint64_t offset, std::span<const char> bytes);
  void set_bat(std::uint64_t index, std::uint64_t entry);
  // The header's new version, in the slot of the older one, on the medium when this returns.
  void update_header(bool new_file_write, bool new_data_write, const vhdx::Guid& log_guid);
  void begin_write(bool data);
  void commit();

  std::unique_ptr<BlockDevice> file_;
  // The file as the log's replay leaves it, while the disk is only read.
  std::unique_ptr<vhdx::ReplayedFile> replayed_;
  vhdx::LogReplay replay_;
  std::unique_ptr<BlockDevice> parent_;
  vhdx::Header headers_[2];
  int current_ = 0;
  bool writable_ = false;
  bool file_written_ = false;  // FileWriteGuid changed this session
  bool data_written_ = false;  // DataWriteGuid changed this session
  std::uint64_t size_ = 0;
  std::uint64_t block_size_ = 0;
  std::uint32_t logical_sector_ = 0;
  std::uint64_t chunk_ratio_ = 0;
  std::uint64_t bat_offset_ = 0;
  std::vector<std::uint64_t> bat_;
  std::uint64_t end_ = 0;  // where the next block goes
  std::uint64_t log_sequence_ = 0;
  std::map<std::uint64_t, std::string> pending_;  // metadata sectors owed to the file
  std::map<std::uint64_t, std::string> bitmaps_;  // by payload block
};

}  // namespace bootduet::disk::container
