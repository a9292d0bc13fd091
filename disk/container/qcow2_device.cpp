#include "disk/container/qcow2_device.h"

#include <algorithm>
#include <cstring>

#include "disk/container/container_errors.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/qcow2_claims.h"
#include "disk/container/qcow2_inflate.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::load_be_bytes;
using host::overlaps;
using host::store_be_bytes;

namespace {

constexpr std::uint64_t kZeroFlag = 1;
constexpr std::uint64_t kMostCachedL2Bytes = 32 * 1024 * 1024;
constexpr std::uint64_t kL2SliceBytes = 4096;

}  // namespace

Qcow2Device::Qcow2Device(std::unique_ptr<BlockDevice> file, const Qcow2Header& header,
                         std::unique_ptr<BlockDevice> backing,
                         std::unique_ptr<BlockDevice> data_file)
    : file_(std::move(file)),
      header_(header),
      backing_(std::move(backing)),
      data_file_(std::move(data_file)),
      cluster_size_(header.cluster_size()),
      l2_entries_(header.l2_entries()),
      entry_bytes_(header.l2_entry_bytes()),
      parts_(header.extended_l2 ? kQcow2Subclusters : 1),
      part_size_(cluster_size_ / parts_) {
  // Without a file to hold them, the data clusters would be read from the image's own tables.
  if (!header_.data_file.empty() && !data_file_) unsupported();
  // Read into its own entries, which then take the host's byte order in place.
  l1_.resize(header_.l1_size);
  const std::span<char> bytes(reinterpret_cast<char*>(l1_.data()), l1_.size() * 8);
  if (!bytes.empty()) file_->read(header_.l1_table_offset, bytes);
  for (std::size_t i = 0; i < l1_.size(); ++i) l1_[i] = load_be_bytes(bytes.data() + i * 8, 8);
}

void Qcow2Device::flush() {
  if (data_file_) data_file_->flush();
  file_->flush();
}

std::uint64_t Qcow2Device::file_end() const {
  const std::uint64_t counted = refcounts_ ? refcounts_->end() * cluster_size_ : 0;
  return std::max(file_->size(), counted);
}

// A data file is written at the guest offsets, so it may be shorter than the disk (its end reads
// as zeros) but its clusters lie within the larger of the two.
std::uint64_t Qcow2Device::data_end() const {
  if (!data_file_) return file_end();
  const auto round_up = [&](std::uint64_t n) {
    return (n + cluster_size_ - 1) / cluster_size_ * cluster_size_;
  };
  return std::max(round_up(data_file_->size()), round_up(header_.size));
}

// An L2 table must be a whole cluster of the file, clear of the header and of the image's other
// tables.
void Qcow2Device::check_table(std::uint64_t offset) const {
  if (offset % cluster_size_ != 0 || offset < cluster_size_ || offset > file_end() ||
      cluster_size_ > file_end() - offset ||
      overlaps(offset, cluster_size_, header_.l1_table_offset,
               std::uint64_t{header_.l1_size} * 8) ||
      overlaps(offset, cluster_size_, header_.refcount_table_offset,
               std::uint64_t{header_.refcount_table_clusters} * cluster_size_)) {
    damaged("damaged qcow2: an L2 table at offset " + std::to_string(offset) +
            " is not a whole cluster of the file clear of its other tables; check it with: "
            "qemu-img check IMAGE");
  }
}

// L2 tables are cached in slices of a few sectors: a load touches a handful of entries, and a
// large cluster's whole table would be most of what it reads.
std::string& Qcow2Device::l2_slice(std::uint64_t l2_offset, std::uint64_t index) {
  const std::uint64_t slice = std::min<std::uint64_t>(cluster_size_, kL2SliceBytes);
  const std::uint64_t at = l2_offset + index * entry_bytes_ / slice * slice;
  if (auto found = l2_cache_.find(at); found != l2_cache_.end()) return found->second;
  check_table(l2_offset);
  if (l2_cached_bytes_ + slice > kMostCachedL2Bytes) {
    l2_cache_.clear();
    l2_cached_bytes_ = 0;
  }
  std::string bytes(static_cast<std::size_t>(slice), '\0');
  file_->read(at, bytes);
  l2_cached_bytes_ += slice;
  return l2_cache_.emplace(at, std::move(bytes)).first->second;
}

Qcow2Device::L2Entry Qcow2Device::l2_entry(std::uint64_t l2_offset, std::uint64_t index) {
  const std::string& slice = l2_slice(l2_offset, index);
  const char* at = slice.data() + index * entry_bytes_ % slice.size();
  return {load_be_bytes(at, 8), entry_bytes_ == 16 ? load_be_bytes(at + 8, 8) : 0};
}

void Qcow2Device::set_l2_entry(std::uint64_t l2_offset, std::uint64_t index, L2Entry entry) {
  char bytes[16];
  store_be_bytes(bytes, 8, entry.entry);
  store_be_bytes(bytes + 8, 8, entry.bitmap);
  const std::span<const char> written(bytes, static_cast<std::size_t>(entry_bytes_));
  file_->write(l2_offset + index * entry_bytes_, written);
  const std::uint64_t slice = std::min<std::uint64_t>(cluster_size_, kL2SliceBytes);
  if (auto found = l2_cache_.find(l2_offset + index * entry_bytes_ / slice * slice);
      found != l2_cache_.end()) {
    std::memcpy(found->second.data() + index * entry_bytes_ % slice, bytes, written.size());
  }
}

Qcow2Device::Mapping Qcow2Device::map(std::uint64_t guest_cluster) {
  const std::uint64_t l1_index = guest_cluster / l2_entries_;
  if (l1_index >= l1_.size()) damaged();
  const std::uint64_t l2_offset = l1_[l1_index] & kQcow2EntryOffsetMask;
  if (l2_offset == 0) return {};
  const auto [entry, bitmap] = l2_entry(l2_offset, guest_cluster % l2_entries_);
  Mapping m;
  if ((entry & kQcow2Compressed) != 0) {
    // Compressed clusters live in the image's own file alone.
    if (data_file_) damaged();
    // The offset's bits, then the number of further 512-byte sectors it spans.
    const std::uint64_t offset_bits = 62 - (header_.cluster_bits - 8);
    m.compressed = true;
    m.host = entry & ((std::uint64_t{1} << offset_bits) - 1);
    const std::uint64_t sectors =
        (entry >> offset_bits) & ((std::uint64_t{1} << (header_.cluster_bits - 8)) - 1);
    m.host_bytes = (sectors + 1) * 512 - (m.host & 511);
    // The bytes may run into the unwritten end of the file's last sector, no further.
    if (m.host < cluster_size_ || m.host >= file_end() ||
        m.host_bytes > (file_end() + 511) / 512 * 512 - m.host) {
      damaged();
    }
    return m;
  }
  m.host = entry & kQcow2EntryOffsetMask;
  m.copied = (entry & kQcow2Copied) != 0;
  // Offset 0 of a data file is a cluster like any other: the entry that names it says so by
  // being the image's own (and, as QEMU reads it, not a zero cluster).
  const bool zero_flag = !header_.extended_l2 && (entry & kZeroFlag) != 0;
  m.has_host = m.host != 0 || (data_file_ && m.copied && !zero_flag);
  if (m.has_host && (m.host % cluster_size_ != 0 || m.host >= data_end() ||
                     (!data_file_ && m.host < cluster_size_))) {
    damaged("damaged qcow2: the L2 table at offset " + std::to_string(l2_offset) +
            " maps guest cluster " + std::to_string(guest_cluster) + " to offset " +
            std::to_string(m.host) +
            ", not a cluster of the file; check it with: qemu-img "
            "check IMAGE");
  }
  const std::uint64_t all = (std::uint64_t{1} << parts_) - 1;
  if (header_.extended_l2) {
    // Bit 0 of the entry means nothing here; the bitmaps say it all.
    m.allocated = bitmap & all;
    m.zero = bitmap >> 32;
    if ((m.allocated & m.zero) != 0 || (m.allocated != 0 && !m.has_host))
      damaged(kQcow2BadSubclusters);
  } else if (zero_flag) {
    if (header_.version < 3) damaged();
    m.zero = all;
  } else if (m.has_host) {
    m.allocated = all;
  }
  return m;
}

// What the data's file holds there, and zeros where a cluster runs past its end.
void Qcow2Device::read_file_part(std::uint64_t offset, std::span<char> out) {
  BlockDevice& in = data();
  const std::uint64_t end = std::max(in.size(), written_end_);
  const std::uint64_t present =
      offset >= end ? 0 : std::min<std::uint64_t>(out.size(), end - offset);
  if (present > 0) in.read(offset, out.first(static_cast<std::size_t>(present)));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(present), out.end(), '\0');
}

void Qcow2Device::read_beneath(std::uint64_t guest, std::span<char> out) {
  const std::uint64_t backing_size = backing_ ? backing_->size() : 0;
  const std::uint64_t present =
      guest >= backing_size ? 0 : std::min<std::uint64_t>(out.size(), backing_size - guest);
  if (present > 0) backing_->read(guest, out.first(static_cast<std::size_t>(present)));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(present), out.end(), '\0');
}

void Qcow2Device::read_part(const Mapping& m, std::uint64_t guest_cluster, std::uint64_t part,
                            std::uint64_t within, std::span<char> out) {
  const std::uint64_t bit = std::uint64_t{1} << part;
  if ((m.allocated & bit) != 0) {
    read_file_part(m.host + within, out);
  } else if ((m.zero & bit) != 0) {
    std::fill(out.begin(), out.end(), '\0');
  } else {
    read_beneath(guest_cluster * cluster_size_ + within, out);
  }
}

void Qcow2Device::read_cluster(std::uint64_t guest_cluster, std::uint64_t within,
                               std::span<char> out) {
  const Mapping m = map(guest_cluster);
  if (!m.compressed) {
    for_each_unit(within, out, part_size_,
                  [&](std::uint64_t part, std::uint64_t from, std::span<char> piece) {
                    read_part(m, guest_cluster, part, part * part_size_ + from, piece);
                  });
    return;
  }
  if (inflated_host_ != m.host || inflated_.empty()) {
    inflated_host_ = 0;
    std::string compressed(static_cast<std::size_t>(std::min(m.host_bytes, file_end() - m.host)),
                           '\0');
    read_file_part(m.host, compressed);
    inflated_.assign(static_cast<std::size_t>(cluster_size_), '\0');
    inflate_cluster(libraries_, compressed, header_.zstd, inflated_);
    inflated_host_ = m.host;
  }
  std::memcpy(out.data(), inflated_.data() + within, out.size());
}

void Qcow2Device::read(std::uint64_t offset, std::span<char> out) {
  if (offset > header_.size || out.size() > header_.size - offset) damaged();
  for_each_unit(offset, out, cluster_size_,
                [&](std::uint64_t cluster, std::uint64_t within, std::span<char> piece) {
                  read_cluster(cluster, within, piece);
                });
}

void Qcow2Device::write(std::uint64_t offset, std::span<const char> bytes) {
  if (offset > header_.size || bytes.size() > header_.size - offset) damaged();
  if (!refcounts_) begin_writing();
  for_each_unit(offset, bytes, cluster_size_,
                [&](std::uint64_t cluster, std::uint64_t within, std::span<const char> piece) {
                  write_cluster(cluster, within, piece);
                });
}

// Write order of a qcow2 image; a cluster's count is never below the references to it, so a cut
// at any point leaves at worst leaked clusters (counted, unused), which qemu-img check reports
// and no read sees. Each step is flushed before the next, but for two, as the power-cut replay
// shows: a new cluster's count reaches the medium with the cluster's content, flushed together
// before anything refers to either, and old counts lowered are not flushed (a cut that loses
// them leaves leaks):
//  1. Before the first change, the header's autoclear bits cleared: the persistent bitmaps this
//     program does not keep in step are marked stale before anything they describe changes.
//  2. A new cluster's count set to 1 (Qcow2Refcounts::allocate). A new refcount block is written
//     whole, counting itself, before the table entry names it; a larger refcount table and its
//     new blocks are written whole before one header write switches to them, and only then are
//     the old table's clusters released.
//  3. Copy on write of an L2 table a snapshot shares: the copy in the new cluster, then the L1
//     entry, then the old table's count lowered.
//  4. Copy on write of a data cluster (new, compressed, or shared): the whole new content in the
//     new cluster (in an external data file, the cluster at the guest offset), then the L2 entry
//     (with its subcluster bitmap, in the same write), then the old clusters' counts lowered.
//  5. A cluster the active image alone refers to (marked copied, counted once), or one of an
//     external data file, is written in place where its entry already shows the parts written
//     as data; parts it shows unallocated or as zeros are written whole first, and only then is
//     the entry's bitmap (or zero flag) changed: a cut before that leaves the old content shown.
void Qcow2Device::begin_writing() {
  auto counts = std::make_unique<Qcow2Refcounts>(*file_, header_);
  Qcow2Claims claims = qcow2_claims(*file_, header_, l1_, *counts, data_file_ ? data_end() : 0);
  counts->never_hand_out(std::move(claims.file));
  if (data_file_) data_claims_ = std::make_unique<UnitClaims>(std::move(claims.data_file));
  // Optional features whose data a writer must keep in step (persistent bitmaps) are marked
  // stale by clearing their bits before the first change, as the format asks of a writer that
  // does not maintain them; the data itself stays. A raw data file stays one: every write goes
  // to the guest offset there.
  const std::uint64_t kept =
      header_.autoclear_features & (header_.raw_data_file ? kQcow2RawDataFile : 0);
  if (header_.version >= 3 && header_.autoclear_features != kept) {
    char bits[8];
    store_be_bytes(bits, 8, kept);
    file_->write(kQcow2AutoclearField, bits);
    file_->flush();
    header_.autoclear_features = kept;
  }
  refcounts_ = std::move(counts);
}

// The data file's clusters are counted nowhere, as QEMU keeps them.
std::vector<std::uint64_t> Qcow2Device::host_clusters(const Mapping& m) const {
  std::vector<std::uint64_t> clusters;
  if (m.compressed) {
    for (std::uint64_t c = m.host / cluster_size_; c <= (m.host + m.host_bytes - 1) / cluster_size_;
         ++c) {
      clusters.push_back(c);
    }
  } else if (m.has_host && !data_file_) {
    clusters.push_back(m.host / cluster_size_);
  }
  return clusters;
}

std::uint64_t Qcow2Device::writable_l2(std::uint64_t l1_index) {
  Qcow2Refcounts& counts = refcounts();
  const std::uint64_t entry = l1_[l1_index];
  const std::uint64_t old = entry & kQcow2EntryOffsetMask;
  if (old != 0) {
    check_table(old);
    const std::uint64_t n = counts.count(old / cluster_size_);
    // A table in use must be counted; one counted once and marked so is the active image's.
    if (n == 0) damaged();
    if ((entry & kQcow2Copied) != 0) {
      if (n != 1) damaged();
      return old;
    }
  }
  // A new table, or a copy of one a snapshot shares; its entries keep their flags, since the
  // counts of the clusters they point at do not change (each image's tables count once).
  // The file holds every entry as it stands: the cache is written through.
  std::string bytes(static_cast<std::size_t>(cluster_size_), '\0');
  if (old != 0) file_->read(old, bytes);
  const std::uint64_t fresh = counts.allocate() * cluster_size_;
  file_->write(fresh, bytes);
  file_->flush();
  char l1_bytes[8];
  store_be_bytes(l1_bytes, 8, fresh | kQcow2Copied);
  file_->write(header_.l1_table_offset + l1_index * 8, l1_bytes);
  file_->flush();
  l1_[l1_index] = fresh | kQcow2Copied;
  // The old table's count goes down with no flush: a cut before it reaches the medium leaves a
  // leaked cluster, which qemu-img check -r leaks reclaims.
  if (old != 0) counts.release(old / cluster_size_);
  return fresh;
}

std::uint64_t Qcow2Device::parts_touched(std::uint64_t within, std::uint64_t length) const {
  const std::uint64_t first = within / part_size_;
  const std::uint64_t end = (within + length + part_size_ - 1) / part_size_;
  const std::uint64_t through_end = end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
  return through_end & ~((std::uint64_t{1} << first) - 1);
}

void Qcow2Device::fill_in_place(std::uint64_t l2_offset, std::uint64_t guest_cluster,
                                const Mapping& m, std::uint64_t within,
                                std::span<const char> bytes) {
  const std::uint64_t touched = parts_touched(within, bytes.size());
  if ((touched & ~m.allocated) == 0) {
    data().write(m.host + within, bytes);
    return;
  }
  // The parts touched, whole: what they show now with the new bytes over it, written where the
  // entry does not yet point them, then the entry.
  const std::uint64_t from = within / part_size_ * part_size_;
  const std::uint64_t to = (within + bytes.size() + part_size_ - 1) / part_size_ * part_size_;
  std::string content(static_cast<std::size_t>(to - from), '\0');
  read_cluster(guest_cluster, from, content);
  std::memcpy(content.data() + (within - from), bytes.data(), bytes.size());
  data().write(m.host + from, content);
  data().flush();
  written_end_ = std::max(written_end_, m.host + to);
  L2Entry entry = l2_entry(l2_offset, guest_cluster % l2_entries_);
  if (header_.extended_l2) {
    entry.bitmap = (entry.bitmap | touched) & ~(touched << 32);
  } else {
    entry.entry &= ~kZeroFlag;
  }
  set_l2_entry(l2_offset, guest_cluster % l2_entries_, entry);
  file_->flush();
}

void Qcow2Device::write_cluster(std::uint64_t guest_cluster, std::uint64_t within,
                                std::span<const char> bytes) {
  Qcow2Refcounts& counts = refcounts();
  const std::uint64_t l2_offset = writable_l2(guest_cluster / l2_entries_);
  const Mapping m = map(guest_cluster);
  if (m.has_host && data_file_) {
    // The data file is this image's alone, and no two entries name one of its clusters.
    fill_in_place(l2_offset, guest_cluster, m, within, bytes);
    return;
  }
  if (m.has_host && m.copied) {
    // Written in place only when nothing else can see the cluster.
    if (counts.count(m.host / cluster_size_) != 1) damaged();
    fill_in_place(l2_offset, guest_cluster, m, within, bytes);
    return;
  }
  const std::vector<std::uint64_t> old_clusters = host_clusters(m);
  for (const std::uint64_t c : old_clusters) {
    if (counts.count(c) == 0) damaged();
  }
  // Copy on write: the cluster's whole new content goes to a new cluster first. In a data file
  // that is the cluster at the guest offset, where QEMU puts it, unless another entry names it.
  std::string content(static_cast<std::size_t>(cluster_size_), '\0');
  if (within != 0 || bytes.size() != cluster_size_) read_cluster(guest_cluster, 0, content);
  std::memcpy(content.data() + within, bytes.data(), bytes.size());
  std::uint64_t fresh = 0;
  if (data_file_) {
    fresh = guest_cluster * cluster_size_;
    if (!data_claims_->is_free(fresh, cluster_size_)) {
      damaged(
          "the qcow2 image keeps another cluster of the disk where its data file must take a new "
          "one, so the save would change both; make a plain copy with qemu-img convert -O qcow2");
    }
  } else {
    fresh = counts.allocate() * cluster_size_;
  }
  data().write(fresh, content);
  data().flush();
  written_end_ = std::max(written_end_, fresh + cluster_size_);
  const std::uint64_t all = (std::uint64_t{1} << parts_) - 1;
  set_l2_entry(l2_offset, guest_cluster % l2_entries_,
               {fresh | kQcow2Copied, header_.extended_l2 ? all : 0});
  file_->flush();
  if (m.compressed && inflated_host_ == m.host) inflated_host_ = 0;
  // As for a table: a release a cut loses is a leak, so no flush follows it.
  for (const std::uint64_t c : old_clusters) counts.release(c);
}

}  // namespace bootduet::disk::container
