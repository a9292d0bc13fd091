#include "disk/container/vmdk_sparse.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/table_words.h"
#include "disk/container/unit_claims.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_le;
using host::overlaps;
using host::store_le;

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
// Compressed grains (a stream-optimized VMDK, as an OVA holds) are read, never rewritten.
constexpr const char* kStreamOptimized =
    "a compressed (stream-optimized) VMDK, which this program reads but cannot write; make an "
    "editable copy with: qemu-img convert -O vmdk -o subformat=monolithicSparse IMAGE COPY.vmdk";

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

Header parse(const char* bytes) {
  if (!probe_vmdk_sparse({bytes, 4})) damaged();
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

// The `count` little-endian words at `offset` of `file`, in the host's order; `ahead` holds the
// file's bytes from `ahead_at` on, as far as they were read already.
std::vector<std::uint32_t> read_words(BlockDevice& file, std::uint64_t ahead_at,
                                      std::span<const char> ahead, std::uint64_t offset,
                                      std::size_t count) {
  std::vector<std::uint32_t> words(count);
  read_through(file, ahead_at, ahead, offset,
               std::span(reinterpret_cast<char*>(words.data()), count * 4));
  words_from_le(words);
  return words;
}

}  // namespace

bool probe_vmdk_sparse(std::span<const char> head) {
  return starts_with_magic(head, "KDMV");
}

VmdkSparseDevice::VmdkSparseDevice(std::unique_ptr<BlockDevice> file, bool writable,
                                   std::span<const char> head)
    : file_(std::move(file)) {
  const std::uint64_t file_size = file_->size();
  end_ = (file_size + 511) / 512 * 512;
  if (file_size < kHeaderBytes) damaged();
  char buffer[kHeaderBytes];
  Header h = parse(view_through_head(*file_, head, 0, buffer).data());
  if (h.version < 1 || h.version > 3) {
    unsupported("VMDK sparse extent version " + std::to_string(h.version) +
                ", which this program does not read; make an editable copy with: qemu-img convert "
                "-O vmdk -o subformat=monolithicSparse IMAGE COPY.vmdk");
  }
  if (h.directory == kDirectoryAtEnd) {
    // A stream-optimized file writes its tables last and the header again after them: the
    // footer, one sector before the end-of-stream marker.
    if (file_size < 3 * kHeaderBytes) damaged();
    h = parse(view_through_head(*file_, head, file_size - 2 * kHeaderBytes, buffer).data());
    if (h.directory == kDirectoryAtEnd) damaged();
    // A new grain would go after the footer, which must stay last.
    if (writable) unsupported(kStreamOptimized);
  }
  compressed_ = (h.flags & kCompressedGrains) != 0;
  if (compressed_ && h.compression != 1) {  // 1: deflate
    unsupported("a VMDK compressed by method " + std::to_string(h.compression) +
                ", which this program does not know; make an editable copy with: qemu-img convert "
                "-O vmdk -o subformat=monolithicSparse IMAGE COPY.vmdk");
  }
  // A compressed grain cannot be rewritten in place, and a new one could not be made safe.
  if (compressed_ && writable) unsupported(kStreamOptimized);
  if (h.capacity == 0 || h.capacity > kLargestCapacity || h.grain == 0 || h.grain > kLargestGrain ||
      (h.grain & (h.grain - 1)) != 0 || h.per_table == 0 || h.per_table > kLargestTable) {
    damaged();
  }
  size_ = h.capacity * 512;
  grain_bytes_ = static_cast<std::uint32_t>(h.grain * 512);
  per_table_ = h.per_table;
  if (h.overhead > file_size / 512 + 1) damaged();
  overhead_ = h.overhead * 512;
  // Sector numbers past the file's end are damage, caught before they become byte offsets: times
  // 512 they could wrap round into the file.
  const bool redundant = (h.flags & kRedundantTables) != 0 && h.redundant_directory != 0;
  if (h.descriptor_offset > file_size / 512 || h.directory > file_size / 512 ||
      (redundant && h.redundant_directory > file_size / 512)) {
    damaged();
  }
  if (h.descriptor_offset != 0) {
    if (h.descriptor_size > kLargestDescriptor ||
        !fits(h.descriptor_offset * 512, h.descriptor_size * 512, file_size)) {
      damaged();
    }
    // Its text ends at the first NUL; only that much is copied out of the head.
    const std::uint64_t at = h.descriptor_offset * 512;
    const std::size_t length = h.descriptor_size * 512;
    descriptor_at_ = at;
    if (fits(at, length, head.size())) {
      const std::string_view text(head.data() + at, length);
      descriptor_ = text.substr(0, text.find('\0'));
    } else {
      descriptor_.assign(length, '\0');
      file_->read(at, descriptor_);
      descriptor_.resize(std::min(descriptor_.size(), descriptor_.find('\0')));
    }
  }
  const std::uint64_t grains = (h.capacity + h.grain - 1) / h.grain;
  const std::uint64_t entries = (grains + per_table_ - 1) / per_table_;
  const std::uint64_t directory_bytes = entries * 4;
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  directory_offsets_.push_back(h.directory * 512);
  if (redundant) {
    directory_offsets_.push_back(h.redundant_directory * 512);
  }
  if (directory_offsets_.size() == 2 &&
      overlaps(directory_offsets_[0], directory_bytes, directory_offsets_[1], directory_bytes)) {
    damaged();
  }
  for (const std::uint64_t offset : directory_offsets_) {
    if (offset < kHeaderBytes || !fits(offset, directory_bytes, file_size)) {
      damaged("damaged VMDK: its grain directory at offset " + std::to_string(offset) +
              " is not within the file; check it with: qemu-img check IMAGE");
    }
    if (!directories_.empty()) {
      directories_.push_back(read_words(*file_, 0, head, offset, entries));
      continue;
    }
    constexpr std::uint64_t kReadAhead = 4096;  // a grain table of 512 entries, and padding
    const std::size_t length =
        directory_bytes + std::min(kReadAhead, file_size - offset - directory_bytes);
    ahead_at_ = offset;
    ahead_ = std::make_unique_for_overwrite<char[]>(length);
    read_through_head(*file_, head, offset, std::span(ahead_.get(), length));
    ahead_bytes_ = std::span(ahead_.get(), length);
    directories_.push_back(read_words(*file_, ahead_at_, ahead_bytes_, offset, entries));
  }
  // The tables are apart from the header, the directories and each other. They are listed in the
  // order the formats' writers lay them out (the header, then each directory, the earlier first,
  // followed by its tables), so that only an unusual file needs them sorted.
  const auto in_use =
      static_cast<std::size_t>(std::count_if(directories_[0].begin(), directories_[0].end(),
                                             [](std::uint32_t table) { return table != 0; }));
  tables_.reserve(1 + directories_.size() * (1 + in_use));
  tables_.emplace_back(0, kHeaderBytes);
  const bool redundant_first =
      directory_offsets_.size() == 2 && directory_offsets_[1] < directory_offsets_[0];
  for (std::size_t n = 0; n < directories_.size(); ++n) {
    const std::size_t copy = redundant_first ? 1 - n : n;
    tables_.emplace_back(directory_offsets_[copy], directory_bytes);
    for (const std::uint32_t table : directories_[copy]) {
      if (table == 0) continue;
      if (!fits(std::uint64_t{table} * 512, table_bytes, file_size)) {
        damaged("damaged VMDK: a grain table at offset " +
                std::to_string(std::uint64_t{table} * 512) +
                " is not within the file; check it with: qemu-img check IMAGE");
      }
      tables_.emplace_back(std::uint64_t{table} * 512, table_bytes);
    }
  }
  if (!std::is_sorted(tables_.begin(), tables_.end())) std::sort(tables_.begin(), tables_.end());
  for (std::size_t i = 1; i < tables_.size(); ++i) {
    if (tables_[i].first < tables_[i - 1].first + tables_[i - 1].second) damaged();
  }
  if (writable) claim_units(h.descriptor_offset * 512, h.descriptor_size * 512);
}

// Reads every grain table of both copies: a few hundred KB for a 2 GB extent, and only for a save.
void VmdkSparseDevice::claim_units(std::uint64_t descriptor_at, std::uint64_t descriptor_bytes) {
  UnitClaims claims(file_->size());
  claims.claim(0, kHeaderBytes);
  if (descriptor_at != 0) claims.claim(descriptor_at, descriptor_bytes);
  const std::size_t entries = directories_[0].size();
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  for (std::size_t copy = 0; copy < directories_.size(); ++copy) {
    claims.claim(directory_offsets_[copy], entries * 4);
    for (const std::uint32_t table : directories_[copy]) {
      if (table != 0) claims.claim(std::uint64_t{table} * 512, table_bytes);
    }
  }
  const auto claim_grain = [&](std::uint32_t sector) {
    const std::uint64_t at = std::uint64_t{sector} * 512;
    if (at < overhead_) damaged();
    claims.claim(at, grain_bytes_);
  };
  const bool redundant = directories_.size() == 2;
  const std::vector<std::uint32_t> none(per_table_, 0);
  for (std::uint64_t index = 0; index < entries; ++index) {
    const std::uint32_t primary = directories_[0][index];
    const std::uint32_t second = redundant ? directories_[1][index] : 0;
    if (primary == 0 && second == 0) continue;
    // A crash between the two directory writes of a new table leaves it in one copy only.
    if ((primary == 0) != (second == 0) && redundant) unmatched_directory_.push_back(index);
    const std::vector<std::uint32_t> words =
        primary == 0
            ? none
            : read_words(*file_, ahead_at_, ahead_bytes_, std::uint64_t{primary} * 512, per_table_);
    for_each_at_least<kZeroGrain + 1>(words, [&](std::size_t i) { claim_grain(words[i]); });
    if (second == 0) continue;
    const std::vector<std::uint32_t> copy =
        read_words(*file_, 0, {}, std::uint64_t{second} * 512, per_table_);
    if (copy == words) continue;
    for (std::uint32_t slot = 0; slot < per_table_; ++slot) {
      if (copy[slot] == words[slot]) continue;
      // A crash between the two entry writes of a new grain leaves it in one copy only; two
      // grains for one are no such state.
      if (copy[slot] > kZeroGrain) {
        if (words[slot] > kZeroGrain) damaged();
        claim_grain(copy[slot]);
      }
      if (primary != 0) unmatched_entries_.emplace_back(index, slot);
    }
  }
  claims.check_disjoint();
}

// The redundant copy is made to say what the primary says, which is what was read: a table only
// the primary has is copied anew, never taken from an unnamed place in the file.
void VmdkSparseDevice::mend_copies() {
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pointers;
  bool copied = false;
  for (const std::uint64_t index : unmatched_directory_) {
    if (directories_[0][index] == 0) {
      pointers.emplace_back(index, 0);
      continue;
    }
    if ((end_ + table_bytes) / 512 >= 0xFFFFFFFF) throw RunTimeError(err::kDiskFull);
    const std::vector<std::uint32_t>& entries = table(index);
    std::string content(table_bytes, '\0');
    for (std::uint64_t i = 0; i < per_table_; ++i) store_le(&content[i * 4], entries[i]);
    file_->write(end_, content);
    tables_.emplace_back(end_, table_bytes);
    pointers.emplace_back(index, static_cast<std::uint32_t>(end_ / 512));
    end_ += (table_bytes + 511) / 512 * 512;
    copied = true;
  }
  // The new copies are on the medium before the directory names them.
  if (copied) {
    std::sort(tables_.begin(), tables_.end());
    file_->flush();
  }
  for (const auto& [index, sector] : pointers) {
    write_word(directory_offsets_[1] + index * 4, sector);
    directories_[1][index] = sector;
  }
  for (const auto& [index, slot] : unmatched_entries_) {
    write_word(std::uint64_t{directories_[1][index]} * 512 + slot * 4, table(index)[slot]);
  }
  file_->flush();
  unmatched_directory_.clear();
  unmatched_entries_.clear();
}

void VmdkSparseDevice::write_word(std::uint64_t at, std::uint32_t value) {
  char word[4];
  store_le(word, value);
  file_->write(at, std::span<const char>(word, 4));
}

const std::vector<std::uint32_t>& VmdkSparseDevice::table(std::uint64_t index) {
  auto found = loaded_.find(index);
  if (found != loaded_.end()) return found->second;
  const std::uint32_t sector = directories_[0][index];
  // Missing tables share one of zeros, so that what is cached never outgrows the file.
  if (sector == 0) {
    if (missing_.empty()) missing_.assign(per_table_, 0);
    return missing_;
  }
  std::vector<std::uint32_t> entries =
      read_words(*file_, ahead_at_, ahead_bytes_, std::uint64_t{sector} * 512, per_table_);
  for_each_at_least<kZeroGrain + 1>(entries, [&](std::size_t i) { check_grain(entries[i]); });
  return loaded_.emplace(index, std::move(entries)).first->second;
}

void VmdkSparseDevice::check_grain(std::uint32_t sector) const {
  const std::uint64_t at = std::uint64_t{sector} * 512;
  // A compressed grain is a marker and as many bytes as it says; a plain one a whole grain.
  const std::uint64_t length = compressed_ ? 12 : grain_bytes_;
  if (at < overhead_ || !fits(at, length, file_->size())) damaged();
  const auto next = std::upper_bound(tables_.begin(), tables_.end(),
                                     std::pair<std::uint64_t, std::uint64_t>(at, ~0ull));
  if (next != tables_.end() && overlaps(at, length, next->first, next->second)) damaged();
  if (next != tables_.begin() &&
      overlaps(at, length, std::prev(next)->first, std::prev(next)->second)) {
    damaged();
  }
}

void VmdkSparseDevice::read_grain(std::uint32_t sector, std::uint32_t from, std::span<char> out) {
  const std::uint64_t at = std::uint64_t{sector} * 512;
  if (!compressed_) {
    file_->read(at + from, out);
    return;
  }
  char marker[12];
  file_->read(at, std::span(marker, 12));
  const std::uint32_t length = load_le(marker + 8);
  // Deflate never grows a grain by more than a little.
  if (length == 0 || length > grain_bytes_ + grain_bytes_ / 2 + 1024 ||
      !fits(at + 12, length, file_->size())) {
    damaged();
  }
  std::string packed(length, '\0');
  file_->read(at + 12, packed);
  std::string grain(grain_bytes_, '\0');
  uLongf unpacked = grain_bytes_;
  if (libraries_.zlib().uncompress(reinterpret_cast<Bytef*>(grain.data()), &unpacked,
                                   reinterpret_cast<const Bytef*>(packed.data()), length) != Z_OK ||
      unpacked != grain_bytes_) {
    damaged();
  }
  std::memcpy(out.data(), grain.data() + from, out.size());
}

void VmdkSparseDevice::read_parent(std::uint64_t offset, std::span<char> out) {
  const std::uint64_t parent_size = parent_->size();
  const std::uint64_t at = parent_at_ + offset;
  const std::size_t held =
      at >= parent_size
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), parent_size - at));
  if (held != 0) parent_->read(at, out.first(held));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(held), out.end(), '\0');
}

void VmdkSparseDevice::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size_)) damaged();
  for_each_unit(offset, out, grain_bytes_,
                [&](std::uint64_t grain, std::uint64_t from, std::span<char> part) {
                  const std::uint32_t entry = table(grain / per_table_)[grain % per_table_];
                  if (entry == 0 && parent_ != nullptr) {
                    read_parent(grain * grain_bytes_ + from, part);
                  } else if (entry <= kZeroGrain) {
                    std::fill(part.begin(), part.end(), '\0');
                  } else {
                    read_grain(entry, static_cast<std::uint32_t>(from), part);
                  }
                });
}

void VmdkSparseDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  ahead_bytes_ = {};
  ahead_.reset();
  if (compressed_) unsupported(kStreamOptimized);
  if (!fits(offset, bytes.size(), size_)) damaged();
  if (!unmatched_directory_.empty() || !unmatched_entries_.empty()) mend_copies();
  for_each_unit(offset, bytes, grain_bytes_,
                [&](std::uint64_t grain, std::uint64_t from, std::span<const char> part) {
                  const std::uint32_t entry = table(grain / per_table_)[grain % per_table_];
                  if (entry <= kZeroGrain) {
                    // A delta's grain without an entry is its parent's; a zeroed one is zeros.
                    allocate(grain, static_cast<std::uint32_t>(from), part,
                             entry == 0 && parent_ != nullptr);
                  } else {
                    file_->write(std::uint64_t{entry} * 512 + from, part);
                  }
                });
}

void VmdkSparseDevice::overwrite_descriptor(std::size_t at, std::string_view bytes) {
  if (at > descriptor_.size() || bytes.size() > descriptor_.size() - at) damaged();
  file_->write(descriptor_at_ + at, std::span<const char>(bytes.data(), bytes.size()));
  file_->flush();
  descriptor_.replace(at, bytes.size(), bytes);
}

// Write order of a VMDK sparse extent; no table or directory entry names bytes not yet on the
// medium, and the primary copy is what is read:
//  1. On the first write, copies that a cut left differing are mended (mend_copies): a table only
//     the primary has is copied anew at the end and flushed before the redundant directory names
//     it, then the redundant entries made the primary's.
//  2. A new grain at the end (zeros, or a delta's parent's grain, but for what is written),
//     flushed before anything names it: a cut here leaves bytes past what the tables name.
// (Before all of these, the disk's new CID is on the medium: vmdk_disk.cpp.)
//  3. Its entry in every copy of its grain table, flushed with the next flush; or, where the
//     table is missing, a new table in each copy already naming the grain, flushed, and then the
//     directories' entries. A cut between the copies leaves them differing, which step 1 mends.
//  4. Into an allocated grain, the data in place.
void VmdkSparseDevice::allocate(std::uint64_t grain, std::uint32_t from,
                                std::span<const char> bytes, bool from_parent) {
  const std::uint64_t index = grain / per_table_;
  const std::uint64_t slot = grain % per_table_;
  std::uint64_t at = end_;
  if ((at + grain_bytes_) / 512 + 2 * std::uint64_t{per_table_} >= 0xFFFFFFFF) {
    throw RunTimeError(err::kDiskFull);
  }
  // The grain: what the disk showed there (zeros, or the parent's grain) but for what is written.
  std::string content(grain_bytes_, '\0');
  if (from_parent) read_parent(grain * grain_bytes_, content);
  std::memcpy(content.data() + from, bytes.data(), bytes.size());
  file_->write(at, content);
  at += grain_bytes_;
  const bool missing = directories_[0][index] == 0;
  std::vector<std::uint32_t>& entries =
      missing ? loaded_[index] = std::vector<std::uint32_t>(per_table_, 0) : loaded_.at(index);
  entries[slot] = static_cast<std::uint32_t>(end_ / 512);
  const std::uint64_t table_bytes = std::uint64_t{per_table_} * 4;
  if (!missing) {
    // The grain is on the medium before any table points at it; then every copy of the table.
    file_->flush();
    for (const auto& directory : directories_) {
      write_word(std::uint64_t{directory[index]} * 512 + slot * 4, entries[slot]);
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
      at += (table_bytes + 511) / 512 * 512;
    }
    std::sort(tables_.begin(), tables_.end());
    file_->flush();
    for (std::size_t copy = 0; copy < directories_.size(); ++copy) {
      write_word(directory_offsets_[copy] + index * 4, places[copy]);
      directories_[copy][index] = places[copy];
    }
  }
  end_ = at;
}

}  // namespace bootduet::disk::container
