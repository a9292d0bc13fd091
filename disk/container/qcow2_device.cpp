#include "disk/container/qcow2_device.h"

#include <algorithm>
#include <cstring>

#include "disk/container/container_errors.h"
#include "disk/container/qcow2_bytes.h"
#include "disk/container/qcow2_claims.h"
#include "disk/container/qcow2_inflate.h"
#include "errors/run_time_error.h"

namespace bootduet::disk::container {

namespace {

constexpr std::uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00;
constexpr std::uint64_t kCopied = std::uint64_t{1} << 63;
constexpr std::uint64_t kCompressed = std::uint64_t{1} << 62;
constexpr std::uint64_t kZeroFlag = 1;
constexpr std::uint64_t kMostCachedL2Bytes = 32 * 1024 * 1024;
constexpr std::uint64_t kL2SliceBytes = 4096;

bool overlaps(std::uint64_t a, std::uint64_t a_bytes, std::uint64_t b, std::uint64_t b_bytes) {
  return a < b + b_bytes && b < a + a_bytes;
}

}  // namespace

Qcow2Device::Qcow2Device(std::unique_ptr<BlockDevice> file, const Qcow2Header& header,
                         std::unique_ptr<BlockDevice> backing)
    : file_(std::move(file)),
      header_(header),
      backing_(std::move(backing)),
      cluster_size_(header.cluster_size()),
      l2_entries_(cluster_size_ / 8) {
  // Read into its own entries, which then take the host's byte order in place.
  l1_.resize(header_.l1_size);
  const std::span<char> bytes(reinterpret_cast<char*>(l1_.data()), l1_.size() * 8);
  if (!bytes.empty()) file_->read(header_.l1_table_offset, bytes);
  for (std::size_t i = 0; i < l1_.size(); ++i) l1_[i] = qcow2_get(bytes.data() + i * 8, 8);
}

std::uint64_t Qcow2Device::file_end() const {
  const std::uint64_t counted = refcounts_ ? refcounts_->end() * cluster_size_ : 0;
  return std::max(file_->size(), counted);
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
    damaged();
  }
}

// L2 tables are cached in slices of a few sectors: a load touches a handful of entries, and a
// large cluster's whole table would be most of what it reads.
std::string& Qcow2Device::l2_slice(std::uint64_t l2_offset, std::uint64_t index) {
  const std::uint64_t slice = std::min<std::uint64_t>(cluster_size_, kL2SliceBytes);
  const std::uint64_t at = l2_offset + index * 8 / slice * slice;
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

std::uint64_t Qcow2Device::l2_entry(std::uint64_t l2_offset, std::uint64_t index) {
  const std::string& slice = l2_slice(l2_offset, index);
  return qcow2_get(slice.data() + index * 8 % slice.size(), 8);
}

void Qcow2Device::set_l2_entry(std::uint64_t l2_offset, std::uint64_t index, std::uint64_t entry) {
  char bytes[8];
  qcow2_put(bytes, 8, entry);
  file_->write(l2_offset + index * 8, bytes);
  const std::uint64_t slice = std::min<std::uint64_t>(cluster_size_, kL2SliceBytes);
  if (auto found = l2_cache_.find(l2_offset + index * 8 / slice * slice); found != l2_cache_.end())
    std::memcpy(found->second.data() + index * 8 % slice, bytes, 8);
}

Qcow2Device::Mapping Qcow2Device::map(std::uint64_t guest_cluster) {
  const std::uint64_t l1_index = guest_cluster / l2_entries_;
  if (l1_index >= l1_.size()) damaged();
  const std::uint64_t l2_offset = l1_[l1_index] & kOffsetMask;
  if (l2_offset == 0) return {};
  const std::uint64_t entry = l2_entry(l2_offset, guest_cluster % l2_entries_);
  Mapping m;
  if ((entry & kCompressed) != 0) {
    // The offset's bits, then the number of further 512-byte sectors it spans.
    const std::uint64_t offset_bits = 62 - (header_.cluster_bits - 8);
    m.kind = Kind::kCompressed;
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
  m.host = entry & kOffsetMask;
  m.copied = (entry & kCopied) != 0;
  if (m.host != 0 &&
      (m.host % cluster_size_ != 0 || m.host < cluster_size_ || m.host >= file_end())) {
    damaged();
  }
  if ((entry & kZeroFlag) != 0) {
    if (header_.version < 3) damaged();
    m.kind = Kind::kZero;
  } else {
    m.kind = m.host == 0 ? Kind::kUnallocated : Kind::kNormal;
  }
  return m;
}

// What the file holds there, and zeros where a cluster runs past its end.
void Qcow2Device::read_file_part(std::uint64_t offset, std::span<char> out) {
  const std::uint64_t end = std::max(file_->size(), written_end_);
  const std::uint64_t present =
      offset >= end ? 0 : std::min<std::uint64_t>(out.size(), end - offset);
  if (present > 0) file_->read(offset, out.first(static_cast<std::size_t>(present)));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(present), out.end(), '\0');
}

void Qcow2Device::read_cluster(std::uint64_t guest_cluster, std::uint64_t within,
                               std::span<char> out) {
  const Mapping m = map(guest_cluster);
  switch (m.kind) {
    case Kind::kNormal:
      read_file_part(m.host + within, out);
      return;
    case Kind::kZero:
      std::fill(out.begin(), out.end(), '\0');
      return;
    case Kind::kCompressed: {
      if (inflated_host_ != m.host || inflated_.empty()) {
        inflated_host_ = 0;
        std::string compressed(
            static_cast<std::size_t>(std::min(m.host_bytes, file_end() - m.host)), '\0');
        read_file_part(m.host, compressed);
        inflated_.assign(static_cast<std::size_t>(cluster_size_), '\0');
        inflate_cluster(libraries_, compressed, header_.zstd, inflated_);
        inflated_host_ = m.host;
      }
      std::memcpy(out.data(), inflated_.data() + within, out.size());
      return;
    }
    case Kind::kUnallocated: {
      const std::uint64_t guest = guest_cluster * cluster_size_ + within;
      const std::uint64_t backing_size = backing_ ? backing_->size() : 0;
      const std::uint64_t present =
          guest >= backing_size ? 0 : std::min<std::uint64_t>(out.size(), backing_size - guest);
      if (present > 0) backing_->read(guest, out.first(static_cast<std::size_t>(present)));
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(present), out.end(), '\0');
      return;
    }
  }
}

void Qcow2Device::read(std::uint64_t offset, std::span<char> out) {
  if (offset > header_.size || out.size() > header_.size - offset) damaged();
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % cluster_size_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(cluster_size_ - within, out.size() - done));
    read_cluster(at / cluster_size_, within, out.subspan(done, n));
    done += n;
  }
}

void Qcow2Device::write(std::uint64_t offset, std::span<const char> bytes) {
  if (offset > header_.size || bytes.size() > header_.size - offset) damaged();
  refcounts();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % cluster_size_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(cluster_size_ - within, bytes.size() - done));
    write_cluster(at / cluster_size_, within, bytes.subspan(done, n));
    done += n;
  }
}

Qcow2Refcounts& Qcow2Device::refcounts() {
  if (refcounts_) return *refcounts_;
  auto counts = std::make_unique<Qcow2Refcounts>(*file_, header_);
  counts->never_hand_out(qcow2_claims(*file_, header_, l1_, *counts));
  // Optional features whose data a writer must keep in step (persistent bitmaps) are marked
  // stale by clearing their bits before the first change, as the format asks of a writer that
  // does not maintain them; the data itself stays.
  if (header_.version >= 3 && header_.autoclear_features != 0) {
    const char zeros[8] = {};
    file_->write(kQcow2AutoclearField, zeros);
    file_->flush();
    header_.autoclear_features = 0;
  }
  refcounts_ = std::move(counts);
  return *refcounts_;
}

std::vector<std::uint64_t> Qcow2Device::host_clusters(const Mapping& m) const {
  std::vector<std::uint64_t> clusters;
  if (m.kind == Kind::kCompressed) {
    for (std::uint64_t c = m.host / cluster_size_; c <= (m.host + m.host_bytes - 1) / cluster_size_;
         ++c) {
      clusters.push_back(c);
    }
  } else if (m.host != 0) {
    clusters.push_back(m.host / cluster_size_);
  }
  return clusters;
}

std::uint64_t Qcow2Device::writable_l2(std::uint64_t l1_index) {
  Qcow2Refcounts& counts = refcounts();
  const std::uint64_t entry = l1_[l1_index];
  const std::uint64_t old = entry & kOffsetMask;
  if (old != 0) {
    check_table(old);
    const std::uint64_t n = counts.count(old / cluster_size_);
    // A table in use must be counted; one counted once and marked so is the active image's.
    if (n == 0) damaged();
    if ((entry & kCopied) != 0) {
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
  qcow2_put(l1_bytes, 8, fresh | kCopied);
  file_->write(header_.l1_table_offset + l1_index * 8, l1_bytes);
  file_->flush();
  l1_[l1_index] = fresh | kCopied;
  // The old table's count goes down with no flush: a cut before it reaches the medium leaves a
  // leaked cluster, which qemu-img check -r leaks reclaims.
  if (old != 0) counts.release(old / cluster_size_);
  return fresh;
}

void Qcow2Device::write_cluster(std::uint64_t guest_cluster, std::uint64_t within,
                                std::span<const char> bytes) {
  Qcow2Refcounts& counts = refcounts();
  const std::uint64_t l2_offset = writable_l2(guest_cluster / l2_entries_);
  const Mapping m = map(guest_cluster);
  if (m.kind == Kind::kNormal && m.copied) {
    // Written in place only when nothing else can see the cluster.
    const std::uint64_t host = m.host / cluster_size_;
    if (counts.count(host) != 1) damaged();
    file_->write(m.host + within, bytes);
    return;
  }
  const std::vector<std::uint64_t> old_clusters = host_clusters(m);
  for (const std::uint64_t c : old_clusters) {
    if (counts.count(c) == 0) damaged();
  }
  // Copy on write: the cluster's whole new content goes to a new cluster first.
  std::string content(static_cast<std::size_t>(cluster_size_), '\0');
  if (within != 0 || bytes.size() != cluster_size_) read_cluster(guest_cluster, 0, content);
  std::memcpy(content.data() + within, bytes.data(), bytes.size());
  const std::uint64_t fresh = counts.allocate() * cluster_size_;
  file_->write(fresh, content);
  file_->flush();
  written_end_ = std::max(written_end_, fresh + cluster_size_);
  set_l2_entry(l2_offset, guest_cluster % l2_entries_, fresh | kCopied);
  file_->flush();
  if (m.kind == Kind::kCompressed && inflated_host_ == m.host) inflated_host_ = 0;
  // As for a table: a release a cut loses is a leak, so no flush follows it.
  for (const std::uint64_t c : old_clusters) counts.release(c);
}

}  // namespace bootduet::disk::container
