#include "disk/container/qcow2_refcounts.h"

#include <algorithm>

#include "disk/container/container_errors.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::load_be_bytes;
using host::store_be_bytes;

namespace {

// The largest refcount table this program makes, as QEMU limits it.
constexpr std::uint64_t kMostTableBytes = 8 * 1024 * 1024;

// Sets count `index` of a block of `bits`-bit counts (below a byte, from the lowest bit up);
// the first byte and the number of bytes that hold it.
std::pair<std::size_t, std::size_t> put_count(std::string& block, std::uint64_t bits,
                                              std::uint64_t index, std::uint64_t value) {
  if (bits < 8) {
    const auto at = static_cast<std::size_t>(index * bits / 8);
    const unsigned shift = static_cast<unsigned>(index * bits % 8);
    const unsigned mask = ((1u << bits) - 1) << shift;
    const auto byte = static_cast<unsigned char>(block[at]);
    block[at] = static_cast<char>((byte & ~mask) | ((value << shift) & mask));
    return {at, 1};
  }
  const int width = static_cast<int>(bits / 8);
  const auto at = static_cast<std::size_t>(index * width);
  store_be_bytes(block.data() + at, width, value);
  return {at, static_cast<std::size_t>(width)};
}

}  // namespace

Qcow2Refcounts::Qcow2Refcounts(BlockDevice& file, const Qcow2Header& header)
    : file_(file),
      cluster_bits_(header.cluster_bits),
      cluster_size_(header.cluster_size()),
      bits_(std::uint64_t{1} << header.refcount_order),
      per_block_(cluster_size_ * 8 / bits_),
      table_offset_(header.refcount_table_offset),
      table_clusters_(header.refcount_table_clusters),
      end_((file.size() + cluster_size_ - 1) >> cluster_bits_) {
  std::string bytes(static_cast<std::size_t>(table_clusters_ * cluster_size_), '\0');
  file_.read(table_offset_, bytes);
  table_.resize(bytes.size() / 8);
  for (std::size_t i = 0; i < table_.size(); ++i) {
    table_[i] = load_be_bytes(bytes.data() + i * 8, 8);
    if (table_[i] != 0) check_block_offset(table_[i]);
  }
}

void Qcow2Refcounts::check_block_offset(std::uint64_t offset) const {
  if ((offset & ~kQcow2RefcountBlockOffsetMask) != 0 || offset % cluster_size_ != 0 ||
      offset < cluster_size_ || (offset >> cluster_bits_) >= end_) {
    damaged();
  }
}

std::string& Qcow2Refcounts::block(std::uint64_t index) {
  auto found = blocks_.find(index);
  if (found != blocks_.end()) return found->second;
  std::string bytes(static_cast<std::size_t>(cluster_size_), '\0');
  file_.read(table_[index], bytes);
  return blocks_.emplace(index, std::move(bytes)).first->second;
}

std::uint64_t Qcow2Refcounts::entry(const std::string& bytes, std::uint64_t index) const {
  if (bits_ < 8) {
    const auto byte = static_cast<unsigned char>(bytes[index * bits_ / 8]);
    return (byte >> (index * bits_ % 8)) & ((1u << bits_) - 1);
  }
  const int width = static_cast<int>(bits_ / 8);
  return load_be_bytes(bytes.data() + index * width, width);
}

void Qcow2Refcounts::set_entry(std::uint64_t block_index, std::uint64_t index,
                               std::uint64_t value) {
  std::string& bytes = block(block_index);
  const auto [at, length] = put_count(bytes, bits_, index, value);
  file_.write(table_[block_index] + at, std::span<const char>(bytes.data() + at, length));
}

std::uint64_t Qcow2Refcounts::count(std::uint64_t cluster) {
  const std::uint64_t index = cluster / per_block_;
  if (index >= table_.size() || table_[index] == 0) return 0;
  return entry(block(index), cluster % per_block_);
}

void Qcow2Refcounts::release(std::uint64_t cluster) {
  const std::uint64_t n = count(cluster);
  if (n == 0) damaged();
  set_entry(cluster / per_block_, cluster % per_block_, n - 1);
}

std::uint64_t Qcow2Refcounts::find_free() {
  while (cursor_ < end_ &&
         (count(cursor_) != 0 ||
          (claimed_ && !claimed_->is_free(cursor_ << cluster_bits_, cluster_size_)))) {
    ++cursor_;
  }
  return cursor_;
}

std::uint64_t Qcow2Refcounts::allocate() {
  while (true) {
    const std::uint64_t cluster = find_free();
    const std::uint64_t index = cluster / per_block_;
    if (index >= table_.size()) {
      grow_table(cluster);
      continue;
    }
    if (table_[index] == 0) {
      add_block(index, cluster);
      continue;
    }
    // Not flushed here: the caller writes the cluster and flushes before anything points at it,
    // and until then a count that reached the medium alone is a leak.
    set_entry(index, cluster % per_block_, 1);
    end_ = std::max(end_, cluster + 1);
    ++cursor_;
    return cluster;
  }
}

void Qcow2Refcounts::add_block(std::uint64_t index, std::uint64_t cluster) {
  // The block counts itself; written whole, then made reachable from the table.
  std::string fresh(static_cast<std::size_t>(cluster_size_), '\0');
  put_count(fresh, bits_, cluster % per_block_, 1);
  const std::uint64_t offset = cluster << cluster_bits_;
  file_.write(offset, fresh);
  file_.flush();
  char entry_bytes[8];
  store_be_bytes(entry_bytes, 8, offset);
  // Made durable with the count it is taken for, by the caller's flush.
  file_.write(table_offset_ + index * 8, entry_bytes);
  table_[index] = offset;
  blocks_[index] = std::move(fresh);
  end_ = std::max(end_, cluster + 1);
}

void Qcow2Refcounts::grow_table(std::uint64_t cluster) {
  // The new table and the blocks it needs go at the end of the file, after everything counted.
  const std::uint64_t start = std::max(end_, cluster);
  const std::uint64_t entries_per_cluster = cluster_size_ / 8;
  std::uint64_t table_clusters = table_clusters_;
  std::uint64_t new_blocks = 0;
  std::vector<std::uint64_t> missing;  // ranges that get a new block
  while (true) {
    table_clusters = std::max(table_clusters, table_clusters_ * 2);
    const std::uint64_t last = start + table_clusters + new_blocks - 1;
    missing.clear();
    for (std::uint64_t r = start / per_block_; r <= last / per_block_; ++r) {
      if (r >= table_.size() || table_[r] == 0) missing.push_back(r);
    }
    const std::uint64_t needed_entries =
        std::max<std::uint64_t>(last / per_block_ + 1, cluster / per_block_ + 1);
    if (needed_entries > table_clusters * entries_per_cluster) {
      table_clusters = (needed_entries + entries_per_cluster - 1) / entries_per_cluster;
      continue;
    }
    if (missing.size() != new_blocks) {
      new_blocks = missing.size();
      continue;
    }
    break;
  }
  if (table_clusters * cluster_size_ > kMostTableBytes) throw RunTimeError(err::kDiskFull);

  const std::uint64_t first_block = start + table_clusters;
  const std::uint64_t used_end = first_block + new_blocks;
  std::vector<std::uint64_t> table = table_;
  table.resize(static_cast<std::size_t>(table_clusters * entries_per_cluster), 0);
  std::vector<std::pair<std::uint64_t, std::string>> written_blocks;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    table[missing[i]] = (first_block + i) << cluster_bits_;
  }
  // Counts of the new clusters: in the new blocks, and in blocks that exist already.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    std::string bytes(static_cast<std::size_t>(cluster_size_), '\0');
    for (std::uint64_t c = start; c < used_end; ++c) {
      if (c / per_block_ == missing[i]) put_count(bytes, bits_, c % per_block_, 1);
    }
    file_.write(table[missing[i]], bytes);
    written_blocks.emplace_back(missing[i], std::move(bytes));
  }
  for (std::uint64_t c = start; c < used_end; ++c) {
    const std::uint64_t r = c / per_block_;
    if (r < table_.size() && table_[r] != 0) set_entry(r, c % per_block_, 1);
  }
  std::string table_bytes(static_cast<std::size_t>(table_clusters * cluster_size_), '\0');
  for (std::size_t i = 0; i < table.size(); ++i)
    store_be_bytes(table_bytes.data() + i * 8, 8, table[i]);
  file_.write(start << cluster_bits_, table_bytes);
  file_.flush();
  // The moment the new table is the image's.
  char field[12];
  store_be_bytes(field, 8, start << cluster_bits_);
  store_be_bytes(field + 8, 4, table_clusters);
  file_.write(kQcow2RefcountTableField, field);
  file_.flush();

  const std::uint64_t old_first = table_offset_ >> cluster_bits_;
  const std::uint64_t old_clusters = table_clusters_;
  table_ = std::move(table);
  table_offset_ = start << cluster_bits_;
  table_clusters_ = table_clusters;
  for (auto& [index, bytes] : written_blocks) blocks_[index] = std::move(bytes);
  end_ = used_end;
  // The old table's clusters given back: lost to a cut, they are leaks.
  for (std::uint64_t c = old_first; c < old_first + old_clusters; ++c) release(c);
  cursor_ = std::min(cursor_, old_first);
}

}  // namespace bootduet::disk::container
