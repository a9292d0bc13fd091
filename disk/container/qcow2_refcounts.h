// The reference counts of a qcow2 image's clusters (1 to 64 bits each): read on demand, lowered
// one entry at a time, and the allocation of new clusters, which grows the refcount blocks and
// the refcount table when the file outgrows them. Every count is written before whatever comes
// to depend on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/unit_claims.h"

namespace bootduet::disk::container {

class Qcow2Refcounts {
 public:
  // Reads the refcount table; a table entry that is not a cluster of the file raises 57. Where
  // the blocks lie among the other tables is for qcow2_claims to judge.
  Qcow2Refcounts(BlockDevice& file, const Qcow2Header& header);

  // Clusters are numbered from the start of the file.
  std::uint64_t count(std::uint64_t cluster);
  // Lowers the count by one; written, not flushed. A count already 0 raises 57.
  void release(std::uint64_t cluster);
  // A cluster nothing refers to, its count now 1 and flushed; its content is undefined. Clusters
  // whose count is 0 and that nothing claims are taken first, from the start of the file, then
  // the file grows.
  std::uint64_t allocate();
  // Clusters that are never handed out whatever their count says: every stretch the image's
  // tables claimed at the first write (qcow2_claims.h).
  void never_hand_out(UnitClaims claimed) { claimed_.emplace(std::move(claimed)); }
  // The refcount table's entries: the file offsets of the blocks, 0 for none.
  const std::vector<std::uint64_t>& block_offsets() const { return table_; }
  // The file's length in clusters, as far as any cluster is counted or allocated.
  std::uint64_t end() const { return end_; }

 private:
  std::string& block(std::uint64_t index);
  std::uint64_t entry(const std::string& block, std::uint64_t index) const;
  // Sets the entry and writes the bytes that hold it.
  void set_entry(std::uint64_t block_index, std::uint64_t index, std::uint64_t value);
  std::uint64_t find_free();
  // A new refcount block for the range `index`, placed in `cluster` of that range (free), which
  // counts itself.
  void add_block(std::uint64_t index, std::uint64_t cluster);
  // A larger refcount table at the end of the file, with blocks for its own clusters.
  void grow_table(std::uint64_t cluster);
  void check_block_offset(std::uint64_t offset) const;

  BlockDevice& file_;
  std::uint64_t cluster_bits_;
  std::uint64_t cluster_size_;
  std::uint64_t bits_;       // per count
  std::uint64_t per_block_;  // counts in a block
  std::uint64_t table_offset_;
  std::uint64_t table_clusters_;
  std::vector<std::uint64_t> table_;
  std::unordered_map<std::uint64_t, std::string> blocks_;
  std::optional<UnitClaims> claimed_;
  std::uint64_t end_;
  std::uint64_t cursor_ = 0;  // no free cluster before it
};

}  // namespace bootduet::disk::container
