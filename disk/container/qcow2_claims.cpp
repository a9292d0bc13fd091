#include "disk/container/qcow2_claims.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "disk/container/container_errors.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::load_be_bytes;

namespace {

// What QEMU allows a snapshot table and a bitmap directory to hold in all.
constexpr std::uint64_t kMostSnapshotTableBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMostBitmapDirectoryBytes = std::uint64_t{64} << 20;
// Of all snapshots' L1 tables, and of all bitmap tables, together: far beyond real images,
// small enough to read quickly.
constexpr std::uint64_t kMostSnapshotL1Bytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMostBitmapTableBytes = std::uint64_t{64} << 20;

// `times` references to one cluster of the file.
struct Reference {
  std::uint64_t cluster;
  std::uint64_t times;
};

// Sorts the references by cluster and adds up those to one cluster.
std::vector<Reference> merged(std::vector<Reference> references) {
  std::sort(references.begin(), references.end(),
            [](const Reference& a, const Reference& b) { return a.cluster < b.cluster; });
  std::vector<Reference> out;
  for (const Reference& r : references) {
    if (!out.empty() && out.back().cluster == r.cluster) {
      out.back().times += r.times;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

class ClaimsBuilder {
 public:
  ClaimsBuilder(BlockDevice& file, const Qcow2Header& header, std::uint64_t data_end)
      : file_(file),
        header_(header),
        cluster_size_(header.cluster_size()),
        entry_bytes_(header.l2_entry_bytes()),
        file_size_(file.size()),
        claims_(file_size_),
        data_file_(!header.data_file.empty()),
        data_claims_(data_end) {}

  Qcow2Claims build(std::span<const std::uint64_t> l1, Qcow2Refcounts& counts) {
    table(0, cluster_size_);  // the header, its extensions and the backing file's name
    table(header_.l1_table_offset, std::uint64_t{header_.l1_size} * 8);
    table(header_.refcount_table_offset,
          std::uint64_t{header_.refcount_table_clusters} * cluster_size_);
    for (const std::uint64_t block : counts.block_offsets()) {
      if (block != 0) table(block, cluster_size_);
    }
    for (const std::uint64_t entry : l1) l2_named(entry, true);
    snapshots();
    l2_tables();
    if ((header_.autoclear_features & kQcow2BitmapsValid) != 0) bitmaps();
    claims_.check_disjoint();  // tables that share a cluster

    // Each cluster's references from the tables and from the entries together.
    const std::vector<Reference> tables = merged(std::move(tables_));
    const std::vector<Reference> data = merged(std::move(data_));
    for (std::size_t t = 0, d = 0; t < tables.size() || d < data.size();) {
      constexpr std::uint64_t kPast = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t cluster = std::min(t < tables.size() ? tables[t].cluster : kPast,
                                             d < data.size() ? data[d].cluster : kPast);
      std::uint64_t times = 0;
      if (t < tables.size() && tables[t].cluster == cluster) times += tables[t++].times;
      if (d < data.size() && data[d].cluster == cluster) times += data[d++].times;
      if (counts.count(cluster) < times) damaged();
    }
    // The data clusters, in runs, after the tables: one that is also a table shares its bytes.
    for (std::size_t i = 0; i < data.size();) {
      std::size_t j = i + 1;
      while (j < data.size() && data[j].cluster == data[j - 1].cluster + 1) ++j;
      const std::uint64_t start = data[i].cluster * cluster_size_;
      claims_.claim(start, std::min((data[j - 1].cluster + 1) * cluster_size_, file_size_) - start);
      i = j;
    }
    claims_.check_disjoint();
    for (const std::uint64_t cluster : own_) {
      if (counts.count(cluster) != 1) damaged();
    }
    if (data_file_) data_file_clusters(l1);
    return {std::move(claims_), std::move(data_claims_)};
  }

 private:
  // A table of `bytes` bytes from `offset`, on whole clusters of its own, each referred to
  // `times` times.
  void table(std::uint64_t offset, std::uint64_t bytes, std::uint64_t times = 1) {
    if (bytes == 0) return;
    if (offset % cluster_size_ != 0 || offset > file_size_ || bytes > file_size_ - offset)
      damaged();
    const std::uint64_t end = (offset + bytes + cluster_size_ - 1) / cluster_size_;
    claims_.claim(offset, std::min(end * cluster_size_, file_size_) - offset);
    for (std::uint64_t c = offset / cluster_size_; c < end; ++c) tables_.push_back({c, times});
  }

  // A data cluster: it must start in the file (a last cluster may end early, as read_file_part
  // reads it).
  void data(std::uint64_t offset, std::uint64_t times) {
    if (offset % cluster_size_ != 0 || offset >= file_size_) damaged();
    data_.push_back({offset / cluster_size_, times});
  }

  void l2_named(std::uint64_t l1_entry, bool active) {
    const std::uint64_t l2 = l1_entry & kQcow2EntryOffsetMask;
    if (l2 == 0) return;
    l2_references_.push_back({l2, 1});
    if (!active) return;
    active_l2_.push_back(l2);
    if ((l1_entry & kQcow2Copied) != 0) own_.push_back(l2 / cluster_size_);
  }

  void snapshots() {
    if (header_.nb_snapshots == 0) return;
    std::uint64_t at = header_.snapshots_offset;
    std::uint64_t end = at;  // entries are padded to 8 bytes but the last, as QEMU writes them
    std::uint64_t l1_bytes_read = 0;
    for (std::uint32_t i = 0; i < header_.nb_snapshots; ++i) {
      char fixed[40];
      if (at > file_size_ || sizeof fixed > file_size_ - at) damaged();
      file_.read(at, fixed);
      const std::uint64_t l1_offset = load_be_bytes(fixed, 8);
      const std::uint64_t l1_bytes = load_be_bytes(fixed + 8, 4) * 8;
      const std::uint64_t id_size = load_be_bytes(fixed + 12, 2);
      const std::uint64_t name_size = load_be_bytes(fixed + 14, 2);
      const std::uint64_t extra_size = load_be_bytes(fixed + 36, 4);
      table(l1_offset, l1_bytes);
      l1_bytes_read += l1_bytes;
      if (l1_bytes_read > kMostSnapshotL1Bytes) damaged();
      std::string l1(static_cast<std::size_t>(l1_bytes), '\0');
      file_.read(l1_offset, l1);
      for (std::size_t e = 0; e < l1.size(); e += 8)
        l2_named(load_be_bytes(l1.data() + e, 8), false);
      end = at + sizeof fixed + extra_size + id_size + name_size;
      at = (end + 7) / 8 * 8;
      if (end - header_.snapshots_offset > kMostSnapshotTableBytes) damaged();
    }
    table(header_.snapshots_offset, end - header_.snapshots_offset);
  }

  // Each L2 table once, however many L1 tables name it: each naming counts the table and every
  // cluster it names once more.
  void l2_tables() {
    std::sort(active_l2_.begin(), active_l2_.end());
    std::string l2(static_cast<std::size_t>(cluster_size_), '\0');
    for (const Reference& r : merged(std::move(l2_references_))) {
      const std::uint64_t offset = r.cluster;  // a byte offset here
      table(offset, cluster_size_, r.times);
      file_.read(offset, l2);
      const bool active = std::binary_search(active_l2_.begin(), active_l2_.end(), offset);
      for (std::size_t e = 0; e < l2.size(); e += entry_bytes_) {
        const std::uint64_t entry = load_be_bytes(l2.data() + e, 8);
        if (header_.extended_l2) subclusters(entry, load_be_bytes(l2.data() + e + 8, 8));
        // The data clusters of a data file are judged apart (data_file_clusters).
        if (data_file_) continue;
        if ((entry & kQcow2Compressed) != 0) {
          compressed(entry, r.times);
          continue;
        }
        const std::uint64_t host = entry & kQcow2EntryOffsetMask;
        if (host == 0) continue;
        data(host, r.times);
        if (active && (entry & kQcow2Copied) != 0) own_.push_back(host / cluster_size_);
      }
    }
  }

  // Every cluster the compressed bytes touch, shared or not with other compressed clusters. The
  // range may run into the last sector's unwritten end, as older writers left it, but no
  // further.
  void compressed(std::uint64_t entry, std::uint64_t times) {
    const std::uint64_t offset_bits = 62 - (header_.cluster_bits - 8);
    const std::uint64_t host = entry & ((std::uint64_t{1} << offset_bits) - 1);
    const std::uint64_t sectors =
        (entry >> offset_bits) & ((std::uint64_t{1} << (header_.cluster_bits - 8)) - 1);
    const std::uint64_t bytes = (sectors + 1) * 512 - (host & 511);
    if (host + bytes > (file_size_ + 511) / 512 * 512) damaged();
    for (std::uint64_t c = host / cluster_size_; c <= (host + bytes - 1) / cluster_size_; ++c)
      data(c * cluster_size_, times);
  }

  // An extended entry's bitmaps: no subcluster both allocated and zero, none allocated without a
  // host cluster to be in. A compressed cluster's are not looked at, as QEMU reads it.
  void subclusters(std::uint64_t entry, std::uint64_t bitmap) const {
    if ((entry & kQcow2Compressed) != 0) return;
    const std::uint64_t allocated = bitmap & 0xFFFFFFFF;
    const bool host =
        (entry & kQcow2EntryOffsetMask) != 0 || (data_file_ && (entry & kQcow2Copied) != 0);
    if ((allocated & bitmap >> 32) != 0 || (allocated != 0 && !host)) {
      damaged(kQcow2BadSubclusters);
    }
  }

  // Every data cluster the active L2 tables name in the data file (no snapshot shares them), once
  // each; in a raw data file, each at its guest offset. Offset 0 is a cluster there, named by an
  // entry marked as the image's own.
  void data_file_clusters(std::span<const std::uint64_t> l1) {
    std::string l2(static_cast<std::size_t>(cluster_size_), '\0');
    const std::uint64_t entries = cluster_size_ / entry_bytes_;
    for (std::size_t i = 0; i < l1.size(); ++i) {
      const std::uint64_t table_offset = l1[i] & kQcow2EntryOffsetMask;
      if (table_offset == 0) continue;
      file_.read(table_offset, l2);
      for (std::uint64_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = load_be_bytes(l2.data() + e * entry_bytes_, 8);
        if ((entry & kQcow2Compressed) != 0) {
          damaged(
              "the qcow2 image has a compressed cluster in its external data file, which QEMU "
              "never makes; make a plain copy with qemu-img convert -O qcow2");
        }
        const std::uint64_t host = entry & kQcow2EntryOffsetMask;
        const bool zero_flag = entry_bytes_ == 8 && (entry & 1) != 0;
        if (host == 0 && ((entry & kQcow2Copied) == 0 || zero_flag)) continue;
        const std::uint64_t guest = (i * entries + e) * cluster_size_;
        if (host % cluster_size_ != 0 || (header_.raw_data_file && host != guest)) {
          damaged(
              "the qcow2 image's raw data file is not the raw disk its header says it is: a "
              "cluster lies elsewhere than at its guest offset; make a plain copy with qemu-img "
              "convert -O qcow2");
        }
        data_claims_.claim(host, cluster_size_);
      }
    }
    try {
      data_claims_.check_disjoint();
    } catch (RunTimeError& e) {
      e.set_reason_if_unset(
          "the qcow2 image names one cluster of its data file for two clusters of the disk, so "
          "a save into one would change the other; make a plain copy with qemu-img convert -O "
          "qcow2");
      throw;
    }
  }

  void bitmaps() {
    const std::uint64_t size = header_.bitmap_directory_size;
    if (header_.nb_bitmaps == 0 && size == 0) return;
    if (size > kMostBitmapDirectoryBytes) damaged();
    table(header_.bitmap_directory_offset, size);
    std::string directory(static_cast<std::size_t>(size), '\0');
    file_.read(header_.bitmap_directory_offset, directory);
    std::uint64_t at = 0;
    std::uint64_t table_bytes_read = 0;
    for (std::uint32_t i = 0; i < header_.nb_bitmaps; ++i) {
      if (at > size || 24 > size - at) damaged();
      const char* entry = directory.data() + at;
      const std::uint64_t table_offset = load_be_bytes(entry, 8);
      const std::uint64_t table_bytes = load_be_bytes(entry + 8, 4) * 8;
      const std::uint64_t name_size = load_be_bytes(entry + 18, 2);
      const std::uint64_t extra_size = load_be_bytes(entry + 20, 4);
      table(table_offset, table_bytes);
      table_bytes_read += table_bytes;
      if (table_bytes_read > kMostBitmapTableBytes) damaged();
      std::string bitmap_table(static_cast<std::size_t>(table_bytes), '\0');
      file_.read(table_offset, bitmap_table);
      for (std::size_t e = 0; e < bitmap_table.size(); e += 8) {
        const std::uint64_t host =
            load_be_bytes(bitmap_table.data() + e, 8) & kQcow2EntryOffsetMask;
        if (host != 0) data(host, 1);
      }
      at += (24 + extra_size + name_size + 7) / 8 * 8;
    }
  }

  BlockDevice& file_;
  const Qcow2Header& header_;
  std::uint64_t cluster_size_;
  std::uint64_t entry_bytes_;  // of an L2 entry
  std::uint64_t file_size_;
  UnitClaims claims_;
  bool data_file_;                        // the data clusters are in a file of their own
  UnitClaims data_claims_;                // of that file
  std::vector<Reference> tables_;         // clusters of the tables
  std::vector<Reference> data_;           // clusters the L2 and bitmap tables name
  std::vector<Reference> l2_references_;  // by the byte offset of the L2 table
  std::vector<std::uint64_t> active_l2_;  // offsets of the L2 tables the active L1 names
  std::vector<std::uint64_t> own_;        // clusters the active image marks as its alone
};

}  // namespace

Qcow2Claims qcow2_claims(BlockDevice& file, const Qcow2Header& header,
                         std::span<const std::uint64_t> l1, Qcow2Refcounts& counts,
                         std::uint64_t data_end) {
  return ClaimsBuilder(file, header, data_end).build(l1, counts);
}

}  // namespace bootduet::disk::container
