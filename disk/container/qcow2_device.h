// The guest disk of a qcow2 image. Reads follow the L1 and L2 tables (read on demand and cached)
// to the image's clusters, inflate compressed ones, and fall through to the backing disk or to
// zeros. Writes never change a cluster or table that anything else may refer to: such a cluster
// is copied to a new one first, and every new cluster is counted and on the medium before a table
// points at it, and released only after nothing does. Before the first write every table is
// read and checked against the counts (qcow2_claims.h), and what the tables claim is never
// handed out. With extended L2 entries each of a cluster's 32 subclusters is allocated, zero or
// read from beneath on its own; a write fills what it touches from what the disk shows there and
// marks it allocated. With an external data file the data clusters lie in that file, uncounted,
// each new one at its own guest offset, as QEMU places them.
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
#include "disk/container/unit_claims.h"

namespace bootduet::disk::container {

class Qcow2Device final : public BlockDevice {
 public:
  // `header` is what read_qcow2_header found in `file`; `backing` is the disk unallocated
  // clusters read from, or null when they read as zeros; `data_file` the file the header names
  // for the data clusters, when it names one. Reads the L1 table: one that does not lie in the
  // file raises 57.
  Qcow2Device(std::unique_ptr<BlockDevice> file, const Qcow2Header& header,
              std::unique_ptr<BlockDevice> backing,
              std::unique_ptr<BlockDevice> data_file = nullptr);

  std::uint64_t size() const override { return header_.size; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override;

 private:
  // A cluster is split into `parts_` parts (its 32 subclusters with extended L2 entries, else
  // the one whole cluster); each is allocated (read from the host cluster), zero, or neither
  // (read from the backing disk, or as zeros without one).
  struct Mapping {
    bool compressed = false;
    bool has_host = false;         // a host cluster is named, whether or not any part is in it
    bool copied = false;           // the image's own cluster, counted once
    std::uint64_t host = 0;        // where its bytes start in the data's file
    std::uint64_t host_bytes = 0;  // how many of them (compressed clusters)
    std::uint64_t allocated = 0;   // one bit per part, from bit 0
    std::uint64_t zero = 0;
  };
  struct L2Entry {
    std::uint64_t entry = 0;
    std::uint64_t bitmap = 0;  // allocation (low 32 bits) and zero bits; extended entries only
  };

  Mapping map(std::uint64_t guest_cluster);
  std::string& l2_slice(std::uint64_t l2_offset, std::uint64_t index);
  L2Entry l2_entry(std::uint64_t l2_offset, std::uint64_t index);
  // Writes the entry (not flushed) and keeps the cache in step.
  void set_l2_entry(std::uint64_t l2_offset, std::uint64_t index, L2Entry entry);
  void check_table(std::uint64_t offset) const;
  std::uint64_t file_end() const;
  // The file the data clusters are in, and how far a host cluster there may lie.
  BlockDevice& data() { return data_file_ ? *data_file_ : *file_; }
  std::uint64_t data_end() const;
  void read_cluster(std::uint64_t guest_cluster, std::uint64_t within, std::span<char> out);
  void read_part(const Mapping& m, std::uint64_t guest_cluster, std::uint64_t part,
                 std::uint64_t within, std::span<char> out);
  void read_beneath(std::uint64_t guest, std::span<char> out);
  void read_file_part(std::uint64_t offset, std::span<char> out);
  // The bits of the parts that bytes [within, within + length) of a cluster touch.
  std::uint64_t parts_touched(std::uint64_t within, std::uint64_t length) const;
  // Fills the parts `touched` of a cluster the image owns with what the disk shows there and the
  // new `bytes`, then marks them allocated.
  void fill_in_place(std::uint64_t l2_offset, std::uint64_t guest_cluster, const Mapping& m,
                     std::uint64_t within, std::span<const char> bytes);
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
  std::unique_ptr<BlockDevice> data_file_;  // null when the data clusters are in file_
  std::uint64_t cluster_size_;
  std::uint64_t l2_entries_;
  std::uint64_t entry_bytes_;  // of an L2 entry
  std::uint64_t parts_;        // of a cluster
  std::uint64_t part_size_;
  std::vector<std::uint64_t> l1_;
  std::unordered_map<std::uint64_t, std::string> l2_cache_;  // by the file offset of a slice
  std::uint64_t l2_cached_bytes_ = 0;
  std::uint64_t inflated_host_ = 0;  // the compressed cluster inflated_ holds; 0 for none
  std::string inflated_;
  CompressionLibraries libraries_;
  std::unique_ptr<Qcow2Refcounts> refcounts_;  // from the first write on
  // What the data file's tables claim, from the first write on: where a new cluster may go.
  std::unique_ptr<UnitClaims> data_claims_;
  std::uint64_t written_end_ = 0;  // of the data clusters written beyond the file's first end
};

}  // namespace bootduet::disk::container
