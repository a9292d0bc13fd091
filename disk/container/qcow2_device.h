// The guest disk of a qcow2 image. Reads follow the L1 and L2 tables (read on demand and cached)
// to the image's clusters, inflate compressed ones, and fall through to the backing disk or to
// zeros. Writes never change a cluster or table that anything else may refer to: such a cluster
// is copied to a new one first, and every new cluster is counted and on the medium before a table
// points at it, and released only after nothing does. Before the first write every table is
// read and checked against the counts (qcow2_claims.h), and what the tables claim is never
// handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/compression_library.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/qcow2_refcounts.h"

namespace bootduet::disk::container {

class Qcow2Device final : public BlockDevice {
 public:
  // `header` is what read_qcow2_header found in `file`; `backing` is the disk unallocated
  // clusters read from, or null when they read as zeros. Reads the L1 table: one that does not
  // lie in the file raises 57.
  Qcow2Device(std::unique_ptr<BlockDevice> file, const Qcow2Header& header,
              std::unique_ptr<BlockDevice> backing);

  std::uint64_t size() const override { return header_.size; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_->flush(); }

 private:
  enum class Kind { kUnallocated, kZero, kNormal, kCompressed };
  struct Mapping {
    Kind kind = Kind::kUnallocated;
    bool copied = false;           // the image's own cluster, counted once
    std::uint64_t host = 0;        // where its bytes start in the file; 0 for none
    std::uint64_t host_bytes = 0;  // how many of them (compressed clusters)
  };

  Mapping map(std::uint64_t guest_cluster);
  std::string& l2_slice(std::uint64_t l2_offset, std::uint64_t index);
  std::uint64_t l2_entry(std::uint64_t l2_offset, std::uint64_t index);
  // Writes the entry (not flushed) and keeps the cache in step.
  void set_l2_entry(std::uint64_t l2_offset, std::uint64_t index, std::uint64_t entry);
  void check_table(std::uint64_t offset) const;
  std::uint64_t file_end() const;
  void read_cluster(std::uint64_t guest_cluster, std::uint64_t within, std::span<char> out);
  void read_file_part(std::uint64_t offset, std::span<char> out);
  void write_cluster(std::uint64_t guest_cluster, std::uint64_t within,
                     std::span<const char> bytes);
  // The L2 table of `l1_index` as one the active image alone refers to, made so when needed.
  std::uint64_t writable_l2(std::uint64_t l1_index);
  // The clusters of the file that `m` holds, for their counts.
  std::vector<std::uint64_t> host_clusters(const Mapping& m) const;
  // Before the first change, once: reads the counts and checks every table against them, and
  // marks stale in the header (written and flushed) the features this program does not keep in
  // step.
  void begin_writing();
  // The counts, which begin_writing() read.
  Qcow2Refcounts& refcounts() { return *refcounts_; }

  std::unique_ptr<BlockDevice> file_;
  Qcow2Header header_;
  std::unique_ptr<BlockDevice> backing_;
  std::uint64_t cluster_size_;
  std::uint64_t l2_entries_;
  std::vector<std::uint64_t> l1_;
  std::unordered_map<std::uint64_t, std::string> l2_cache_;  // by the file offset of a slice
  std::uint64_t l2_cached_bytes_ = 0;
  std::uint64_t inflated_host_ = 0;  // the compressed cluster inflated_ holds; 0 for none
  std::string inflated_;
  CompressionLibraries libraries_;
  std::unique_ptr<Qcow2Refcounts> refcounts_;  // from the first write on
  std::uint64_t written_end_ = 0;  // of the data clusters written beyond the file's first end
};

}  // namespace bootduet::disk::container
