// A VMDK sparse extent (VMware's "KDMV" file): a grain directory and its redundant copy, grain
// tables, grains. A stream-optimized extent's grains are deflated; it is read only. The primary
// copy is what is read, as qemu reads it; where the copies differ as a crash between their writes
// leaves them, the first write makes them equal again. An extent of a delta (a snapshot) reads
// the grains it lacks from its parent disk, and a write to one copies the whole grain first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/compression_library.h"

namespace bootduet::disk::container {

class VmdkSparseDevice final : public BlockDevice {
 public:
  // Tables that contradict themselves or the file raise 57; for writing, a compressed extent or
  // one that has a parent raises 72, and every unit of the file is checked for a second owner
  // (57), before anything is written. `head` is the file's first bytes when they were read already
  // (file_head.h).
  VmdkSparseDevice(std::unique_ptr<BlockDevice> file, bool writable,
                   std::span<const char> head = {});

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_->flush(); }

  // The descriptor embedded in a monolithic sparse file (empty in an extent of a descriptor).
  const std::string& embedded_descriptor() const { return descriptor_; }
  // Writes `bytes` over the embedded descriptor's text at `at` and flushes; they must lie within
  // the text.
  void overwrite_descriptor(std::size_t at, std::string_view bytes);

  // Makes this an extent of a delta: a grain it has no entry for is the parent's, at `at` plus
  // the grain's place in the extent (zeros past the parent's end). `parent` is only read, and
  // must outlive this device.
  void set_parent(BlockDevice* parent, std::uint64_t at) {
    parent_ = parent;
    parent_at_ = at;
  }

 private:
  const std::vector<std::uint32_t>& table(std::uint64_t index);
  void check_grain(std::uint32_t sector) const;
  void read_grain(std::uint32_t sector, std::uint32_t from, std::span<char> out);
  void read_parent(std::uint64_t offset, std::span<char> out);
  void allocate(std::uint64_t grain, std::uint32_t from, std::span<const char> bytes,
                bool from_parent);
  void claim_units(std::uint64_t descriptor_at, std::uint64_t descriptor_bytes);
  void mend_copies();
  void write_word(std::uint64_t at, std::uint32_t value);

  std::unique_ptr<BlockDevice> file_;
  BlockDevice* parent_ = nullptr;
  std::uint64_t parent_at_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t grain_bytes_ = 0;
  std::uint32_t per_table_ = 0;
  bool compressed_ = false;
  CompressionLibraries libraries_;  // for a compressed extent's grains
  std::uint64_t overhead_ = 0;      // bytes before the first grain
  // Both directories, primary first (the second may be missing).
  std::vector<std::uint64_t> directory_offsets_;
  std::vector<std::vector<std::uint32_t>> directories_;
  // The byte ranges of every grain table, which no grain may share.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tables_;
  std::map<std::uint64_t, std::vector<std::uint32_t>> loaded_;
  // The primary directory and what follows it in the file, where the writers put its first grain
  // table, so that the first read of the disk reads no table of its own; only until the first
  // write, after which the file may differ from it.
  std::uint64_t ahead_at_ = 0;
  std::unique_ptr<char[]> ahead_;  // not zeroed first: read whole
  std::span<const char> ahead_bytes_;
  std::vector<std::uint32_t> missing_;
  std::string descriptor_;
  std::uint64_t descriptor_at_ = 0;
  // Where new grains and tables go: the file's end, past everything the tables claim.
  std::uint64_t end_ = 0;
  // Where the two copies differ as a crash between their writes leaves them, found before the
  // first write, which makes them equal: directory entries that one copy has and the other
  // lacks, and grain table entries (table index, slot) the redundant copy has not caught up with.
  std::vector<std::uint64_t> unmatched_directory_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> unmatched_entries_;
};

// Whether a file's first bytes are a VMDK sparse extent's magic number.
bool probe_vmdk_sparse(std::span<const char> head);

}  // namespace bootduet::disk::container
