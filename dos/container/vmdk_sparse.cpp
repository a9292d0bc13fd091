/*
 * Presents a sparse VMDK extent as a flat disk. The constructor reads the header, loads the grain
 * directories and checks where every table lies; grain tables are loaded on first use and cached.
 * A disk offset leads to a grain number, that to a directory entry and a table slot, and the slot
 * to a sector of the file. Reads follow the first directory only, while writes keep the tables of
 * both in step. New grains and tables go at end_, and tables_ stays sorted because check_grain
 * searches it.
 */
#include "dos/container/vmdk_sparse.h"

#include <algorithm>
#include <cstring>

#include "dos/container/byte_order.h"
#include "dos/container/container_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::container {

namespace {

constexpr std::size_t kHeaderBytes = 512;
constexpr std::uint32_t kRedundantTables = 1u << 1;
constexpr std::uint32_t kCompressedGrains = 1u << 16;
constexpr std::uint64_t kDirectoryAtEnd = ~std::uint64_t{0};
constexpr std::uint64_t kLargestCapacity = std::uint64_t{1} << 32;  // sectors: 2 TB
constexpr std::uint64_t kLargestGrain = 2048;                       // sectors: 1 MB
constexpr std::uint32_t kLargestTable = 1u << 16;
constexpr std::uint64_t kLargestDescriptor = 128;  // sectors
constexpr std::uint32_t kZeroGrain = 1;

// Offsets, sizes and the capacity are in 512-byte sectors, as in the file; the constructor turns
// them into bytes.
struct Header {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  std::uint64_t capacity = 0;
  std::uint64_t grain = 0;
  std::uint64_t descriptor_offset = 0;
  std::uint64_t descriptor_size = 0;
  std::uint32_t per_table = 0;
  std::uint64_t redundant_directory = 0;
  std::uint64_t directory = 0;
  std::uint64_t overhead = 0;
  std::uint16_t compression = 0;
};

// Fields are packed without alignment (the last starts at byte 77), so each is assembled byte by
// byte, not read through a struct. The caller passes a full 512-byte sector.
Header parse(const std::string& bytes) {
  if (bytes.compare(0, 4, "KDMV") != 0) damaged();
  Header h;
  h.version = load_le(&bytes[4]);
  h.flags = load_le(&bytes[8]);
  h.capacity = load_le<std::uint64_t>(&bytes[12]);
  h.grain = load_le<std::uint64_t>(&bytes[20]);
  h.descriptor_offset = load_le<std::uint64_t>(&bytes[28]);
  h.descriptor_size = load_le<std::uint64_t>(&bytes[36]);
  h.per_table = load_le(&bytes[44]);
  h.redundant_directory = load_le<std::uint64_t>(&bytes[48]);
  h.directory = load_le<std::uint64_t>(&bytes[56]);
  h.overhead = load_le<std::uint64_t>(&bytes[64]);
  h.compression = load_le<std::uint16_t>(&bytes[77]);
  return h;
}

std::vector<std::uint32_t> words(const std::string& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_le(&bytes[i * 4]);
  return out;
}

}  // namespace

VmdkSparseDevice::VmdkSparseDevice(std::unique_ptr<BlockDevice> file, bool writable)
    : file_(std::move(file)) {
  const std::uint64_t file_size = file_->size();
  // Rounded up because tables address whole sectors: a file of 1000 bytes gets its first new grain
  // at 1024.
  end_ = (file_size + 511) / 512 * 512;
  if (file_size < kHeaderBytes) damaged();
  std::string bytes(kHeaderBytes, '\0');
  file_->read(0, bytes);
  Header h = parse(bytes);
  if (h.version < 1 || h.version > 3) unsupported();
  if (h.directory == kDirectoryAtEnd) {
    // A stream-optimized file writes its tables last and the header again after them: the
    // footer, one sector before the end-of-stream marker.
    if (file_size < 3 * kHeaderBytes) damaged();
    // The footer replaces the first header entirely, so the fields used from here on are the
    // footer's.
    file_->read(file_size - 2 * kHeaderBytes, bytes);
    h = parse(bytes);
    if (h.directory == kDirectoryAtEnd) damaged();
  }
  compressed_ = (h.flags & kCompressedGrains) != 0;
  if (compressed_ && h.compression != 1) unsupported();  // 1: deflate
  // A compressed grain cannot be rewritten in place, and a new one could not be made safe.
  if (compressed_ && writable) unsupported();
  // These limits also keep the arithmetic below in range: the largest disk is 2^32 * 512 = 2^41
  // bytes, and the largest grain of 1 MB fits the 32-bit grain_bytes_.
  if (h.capacity == 0 || h.capacity > kLargestCapacity || h.grain == 0 || h.grain > kLargestGrain ||
      (h.grain & (h.grain - 1)) != 0 || h.per_table == 0 || h.per_table > kLargestTable) {
    damaged();
  }
  size_ = h.capacity * 512;
  grain_bytes_ = static_cast<std::uint32_t>(h.grain * 512);
  per_table_ = h.per_table;
  // Bounding the sector count by the file's size first keeps the multiplication from overflowing.
  // check_grain later refuses any grain that starts below overhead_.
  if (h.overhead > file_size / 512 + 1) damaged();
  overhead_ = h.overhead * 512;
  if (h.descriptor_offset != 0) {
    if (h.descriptor_size > kLargestDescriptor ||
        !fits(h.descriptor_offset * 512, h.descriptor_size * 512, file_size)) {
      damaged();
    }
    descriptor_.assign(h.descriptor_size * 512, '\0');
    file_->read(h.descriptor_offset * 512, descriptor_);
    // The text ends at its first NUL; with none, find gives npos and min keeps the full size.
    descriptor_.resize(std::min(descriptor_.size(), descriptor_.find('\0')));
  }
  // Both divisions round up, so a partial last grain or table still counts. 100,000 sectors in
  // grains of 128 make 782 grains, and with 512 entries a table that takes 2 directory entries, 8
  // bytes.
  const std::uint64_t grains = (h.capacity + h.grain - 1) / h.grain;
  const std::uint64_t entries = (grains + per_table_ - 1) / per_table_;
  const std::uint64_t directory_bytes = entries * 4;
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  directory_offsets_.push_back(h.directory * 512);
  if ((h.flags & kRedundantTables) != 0 && h.redundant_directory != 0) {
    directory_offsets_.push_back(h.redundant_directory * 512);
  }
  if (directory_offsets_.size() == 2 &&
      overlap(directory_offsets_[0], directory_bytes, directory_offsets_[1], directory_bytes)) {
    damaged();
  }
  for (const std::uint64_t offset : directory_offsets_) {
    if (offset < kHeaderBytes || !fits(offset, directory_bytes, file_size)) damaged();
    std::string directory(directory_bytes, '\0');
    file_->read(offset, directory);
    directories_.push_back(words(directory));
    tables_.emplace_back(offset, directory_bytes);
    for (const std::uint32_t table : directories_.back()) {
      // Zero means the table was never made; its grains read as zeros and the first write there
      // creates it.
      if (table == 0) continue;
      if (!fits(std::uint64_t{table} * 512, table_bytes, file_size)) damaged();
      tables_.emplace_back(std::uint64_t{table} * 512, table_bytes);
    }
  }
  // Both directories know the same tables, since a write updates both.
  if (directories_.size() == 2) {
    for (std::size_t i = 0; i < entries; ++i) {
      if ((directories_[0][i] == 0) != (directories_[1][i] == 0)) damaged();
    }
  }
  // The tables are apart from the header, the directories and each other.
  tables_.emplace_back(0, kHeaderBytes);
  // Once sorted by offset, comparing neighbours is enough to find any overlap. Two directory
  // entries that share a table fail here too, as a write through one would change the other.
  std::sort(tables_.begin(), tables_.end());
  for (std::size_t i = 1; i < tables_.size(); ++i) {
    if (tables_[i].first < tables_[i - 1].first + tables_[i - 1].second) damaged();
  }
}

// Expects an index inside the directory, which read and write ensure by checking the disk range
// first. The grain entries are checked once, when their table is loaded.
const std::vector<std::uint32_t>& VmdkSparseDevice::table(std::uint64_t index) {
  auto found = loaded_.find(index);
  if (found != loaded_.end()) return found->second;
  const std::uint32_t sector = directories_[0][index];
  // Missing tables share one of zeros, so that what is cached never outgrows the file.
  if (sector == 0) {
    // The shared table is never put in loaded_, so allocate must make a separate one for the index
    // it fills.
    if (missing_.empty()) missing_.assign(per_table_, 0);
    return missing_;
  }
  std::string bytes(std::size_t{per_table_} * 4, '\0');
  file_->read(std::uint64_t{sector} * 512, bytes);
  std::vector<std::uint32_t> entries = words(bytes);
  for (const std::uint32_t entry : entries) {
    if (entry > kZeroGrain) check_grain(entry);
  }
  return loaded_.emplace(index, std::move(entries)).first->second;
}

void VmdkSparseDevice::check_grain(std::uint32_t sector) const {
  const std::uint64_t at = std::uint64_t{sector} * 512;
  // A compressed grain is a marker and as many bytes as it says; a plain one a whole grain.
  const std::uint64_t length = compressed_ ? 12 : grain_bytes_;
  if (at < overhead_ || !fits(at, length, file_->size())) damaged();
  // Finds the first range that starts after the grain. Since the ranges are sorted and disjoint,
  // only that one and the one before it can touch the grain.
  const auto next = std::upper_bound(tables_.begin(), tables_.end(),
                                     std::pair<std::uint64_t, std::uint64_t>(at, ~0ull));
  if (next != tables_.end() && overlap(at, length, next->first, next->second)) damaged();
  if (next != tables_.begin() &&
      overlap(at, length, std::prev(next)->first, std::prev(next)->second)) {
    damaged();
  }
}

// Requires that from plus the size of `out` stays within one grain. A compressed grain is unpacked
// whole for each call, however few bytes are wanted, since nothing unpacked is kept.
void VmdkSparseDevice::read_grain(std::uint32_t sector, std::uint32_t from, std::span<char> out) {
  const std::uint64_t at = std::uint64_t{sector} * 512;
  if (!compressed_) {
    file_->read(at + from, out);
    return;
  }
  char marker[12];
  file_->read(at, std::span(marker, 12));
  // This length sizes the buffer below, so it is bounded first: for a grain of 65,536 bytes the
  // limit is 65,536 + 32,768 + 1,024 = 99,328.
  const std::uint32_t length = load_le(marker + 8);
  // Deflate never grows a grain by more than a little.
  if (length == 0 || length > grain_bytes_ + grain_bytes_ / 2 + 1024 ||
      !fits(at + 12, length, file_->size())) {
    damaged();
  }
  std::string packed(length, '\0');
  file_->read(at + 12, packed);
  std::string grain(grain_bytes_, '\0');
  // Goes in as the room available and comes back as the bytes produced; a grain that unpacks short
  // is refused as damaged.
  uLongf unpacked = grain_bytes_;
  if (libraries_.zlib().uncompress(reinterpret_cast<Bytef*>(grain.data()), &unpacked,
                                   reinterpret_cast<const Bytef*>(packed.data()), length) != Z_OK ||
      unpacked != grain_bytes_) {
    damaged();
  }
  std::memcpy(out.data(), grain.data() + from, out.size());
}

// Works grain by grain, since neighbouring grains may lie anywhere in the file. With 65,536-byte
// grains and 512 entries a table, offset 65,536,100 is byte 100 of grain 1000, found in table 1 at
// slot 488.
void VmdkSparseDevice::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size_)) damaged();
  while (!out.empty()) {
    const std::uint64_t grain = offset / grain_bytes_;
    const auto from = static_cast<std::uint32_t>(offset % grain_bytes_);
    const std::size_t count = std::min<std::uint64_t>(out.size(), grain_bytes_ - from);
    const std::uint32_t entry = table(grain / per_table_)[grain % per_table_];
    if (entry <= kZeroGrain) {
      std::fill_n(out.begin(), count, '\0');
    } else {
      read_grain(entry, from, out.first(count));
    }
    offset += count;
    out = out.subspan(count);
  }
}

void VmdkSparseDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  if (compressed_) unsupported();
  if (!fits(offset, bytes.size(), size_)) damaged();
  while (!bytes.empty()) {
    const std::uint64_t grain = offset / grain_bytes_;
    const auto from = static_cast<std::uint32_t>(offset % grain_bytes_);
    const std::size_t count = std::min<std::uint64_t>(bytes.size(), grain_bytes_ - from);
    // The entry is copied out, because allocate may change the tables. A grain that already has a
    // place is overwritten there and needs no table update.
    const std::uint32_t entry = table(grain / per_table_)[grain % per_table_];
    if (entry <= kZeroGrain) {
      allocate(grain, from, bytes.first(count));
    } else {
      file_->write(std::uint64_t{entry} * 512 + from, bytes.first(count));
    }
    offset += count;
    bytes = bytes.subspan(count);
  }
}

// Gives a grain its first place in the file. It relies on write having just called table() for
// this grain: an existing table is then certain to be in loaded_, and `bytes` does not cross the
// grain's end.
void VmdkSparseDevice::allocate(std::uint64_t grain, std::uint32_t from,
                                std::span<const char> bytes) {
  const std::uint64_t index = grain / per_table_;
  const std::uint64_t slot = grain % per_table_;
  std::uint64_t at = end_;
  // Entries hold 32-bit sector numbers, so the file must not grow past what they can name. The
  // second term leaves ample room for two new tables: with 512 entries it reserves 1,024 sectors
  // where they take 8.
  if ((at + grain_bytes_) / 512 + 2 * std::uint64_t{per_table_} >= 0xFFFFFFFF) {
    throw RunTimeError(err::kDiskFull);
  }
  // The grain: zeros but for what is written.
  std::string content(grain_bytes_, '\0');
  std::memcpy(content.data() + from, bytes.data(), bytes.size());
  file_->write(at, content);
  at += grain_bytes_;
  const bool missing = directories_[0][index] == 0;
  std::vector<std::uint32_t>& entries =
      missing ? loaded_[index] = std::vector<std::uint32_t>(per_table_, 0) : loaded_.at(index);
  // end_ still marks where the grain was written, while `at` has already moved past it to where
  // new tables would go.
  entries[slot] = static_cast<std::uint32_t>(end_ / 512);
  char word[4];
  store_le(word, entries[slot]);
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  if (!missing) {
    // The grain is on the medium before any table points at it; then every copy of the table.
    file_->flush();
    for (const auto& directory : directories_) {
      file_->write(std::uint64_t{directory[index]} * 512 + slot * 4,
                   std::span<const char>(word, 4));
    }
  } else {
    // A missing table is made, in each copy, already pointing at the grain, and the directories
    // point at the tables only once all of it is on the medium.
    std::string table_content(table_bytes, '\0');
    for (std::uint64_t i = 0; i < per_table_; ++i) store_le(&table_content[i * 4], entries[i]);
    std::vector<std::uint32_t> places;
    for (std::size_t copy = 0; copy < directories_.size(); ++copy) {
      places.push_back(static_cast<std::uint32_t>(at / 512));
      file_->write(at, table_content);
      tables_.emplace_back(at, table_bytes);
      // Each table takes whole sectors so that the next copy, or the next grain, starts on a
      // sector boundary.
      at += (table_bytes + 511) / 512 * 512;
    }
    // Later calls to check_grain search this list by offset, so the new tables must be sorted in.
    std::sort(tables_.begin(), tables_.end());
    file_->flush();
    for (std::size_t copy = 0; copy < directories_.size(); ++copy) {
      store_le(word, places[copy]);
      file_->write(directory_offsets_[copy] + index * 4, std::span<const char>(word, 4));
      directories_[copy][index] = places[copy];
    }
  }
  end_ = at;
}

}  // namespace bootduet::dos::container
