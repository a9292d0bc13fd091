#include "disk/container/vhdx_device.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "disk/container/container_errors.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/unit_claims.h"
#include "disk/container/vhdx_metadata.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"
#include "host/claims.h"
#include "host/errno_errors.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_le;
using host::store_le;

using namespace vhdx;

namespace {

constexpr int kDeepestChain = 16;
// A BAT entry holds a file offset of 44 bits of megabytes.
constexpr std::uint64_t kLargestFile = std::uint64_t{1} << 60;

Guid random_guid() {
  Guid guid{};
  std::size_t done = 0;
  while (done < guid.size()) {
    const ssize_t n = ::getrandom(guid.data() + done, guid.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
    }
    done += static_cast<std::size_t>(n);
  }
  // A version 4 GUID: its version in the high bits of the third field, its variant in byte 8.
  guid[7] = static_cast<char>((guid[7] & 0x0F) | 0x40);
  guid[8] = static_cast<char>((guid[8] & 0x3F) | 0x80);
  return guid;
}

}  // namespace

VhdxDevice::~VhdxDevice() = default;

VhdxDevice::VhdxDevice(std::unique_ptr<BlockDevice> file, const VhdxParentSearch& search,
                       bool writable)
    : file_(std::move(file)), writable_(writable) {
  const std::uint64_t file_size = file_->size();
  if (file_size < kHeaderSection) damaged("the VHDX disk is shorter than its headers");
  std::array<char, 8> identifier{};
  file_->read(0, identifier);
  if (!probe(identifier)) damaged("the file has no VHDX identifier");
  read_headers();
  const Header& h = header();
  if (load_le<std::uint16_t>(h.bytes.data() + 66) != 1 ||
      load_le<std::uint16_t>(h.bytes.data() + 64) != 0) {
    unsupported("the VHDX disk is of a version this program does not know");
  }
  if (h.log_offset < kHeaderSection || h.log_offset % kMB != 0 || h.log_length == 0 ||
      h.log_length % kMB != 0 || !fits(h.log_offset, h.log_length, file_size)) {
    damaged("the VHDX disk's log lies outside whole megabytes of the file");
  }
  replay_ = read_log(*file_, h);
  if (!replay_.empty()) replayed_ = std::make_unique<ReplayedFile>(*file_, replay_);

  const Regions regions = read_regions(source());
  const Metadata m = read_metadata(source(), regions.metadata);
  size_ = m.disk_size;
  block_size_ = m.block_size;
  logical_sector_ = m.logical_sector_size;
  chunk_ratio_ = (std::uint64_t{1} << 23) * logical_sector_ / block_size_;
  const std::uint64_t blocks = (size_ + block_size_ - 1) / block_size_;
  const std::uint64_t chunks = (blocks + chunk_ratio_ - 1) / chunk_ratio_;
  const std::uint64_t entries =
      m.has_parent ? chunks * (chunk_ratio_ + 1) : blocks + (blocks - 1) / chunk_ratio_;
  if (entries * 8 > regions.bat.length ||
      !fits(regions.bat.offset, regions.bat.length, file_size)) {
    damaged("the VHDX disk's BAT region is too small for its size, or lies outside the file");
  }
  bat_offset_ = regions.bat.offset;
  bat_.resize(entries);
  source().read(bat_offset_, std::span(reinterpret_cast<char*>(bat_.data()), entries * 8));
  for (std::uint64_t& e : bat_) e = load_le<std::uint64_t>(reinterpret_cast<const char*>(&e));

  // Who owns each stretch of the file: the first megabyte, the log, both regions, and each
  // present block (as far as the disk reaches into it) and sector bitmap.
  UnitClaims claims(file_size);
  claims.claim(0, kHeaderSection);
  claims.claim(h.log_offset, h.log_length);
  claims.claim(regions.bat.offset, regions.bat.length);
  claims.claim(regions.metadata.offset, regions.metadata.length);
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t entry = bat_[bat_index(block)];
    const std::uint64_t state = entry & kStateMask;
    const bool partial = state == kPartiallyPresent;
    if (state == kFullyPresent || partial) {
      if (partial &&
          (!m.has_parent || (bat_[bitmap_index(block)] & kStateMask) != kSectorBitmapPresent)) {
        damaged("the VHDX disk has a partly present block without a sector bitmap");
      }
      const std::uint64_t within = std::min(block_size_, size_ - block * block_size_);
      if (entry_offset(entry) < kHeaderSection)
        damaged("the VHDX disk names a block in its headers");
      claims.claim(entry_offset(entry), within);
    } else if (state != kNotPresent && state != kUndefined && state != kZero &&
               state != kUnmapped) {
      damaged("the VHDX disk's BAT has an entry of no known state");
    }
  }
  for (std::uint64_t index = chunk_ratio_; index < entries; index += chunk_ratio_ + 1) {
    const std::uint64_t entry = bat_[index];
    const std::uint64_t state = entry & kStateMask;
    if (state == kSectorBitmapPresent) {
      if (entry_offset(entry) < kHeaderSection)
        damaged("the VHDX disk names a bitmap in its headers");
      claims.claim(entry_offset(entry), kMB);
    } else if (state != kNotPresent) {
      damaged("the VHDX disk's BAT has a sector bitmap entry of no known state");
    }
  }
  claims.check_disjoint();
  end_ = (file_size + kMB - 1) / kMB * kMB;
  if (m.has_parent) open_parent(m.parent, search);

  if (!writable_) return;
  if (sectors_per_entry(h.log_length) == 0)
    unsupported("the VHDX disk's log is too small to write");
  if (!replay_.empty()) {
    // The format's rule for every writer: the log is replayed before anything else is written,
    // and only then marked empty.
    begin_write(false);
    apply_replay(*file_, replay_);
    update_header(false, false, Guid{});
    replayed_.reset();
    replay_ = {};
  }
}

void VhdxDevice::read_headers() {
  std::optional<Header> found[2];
  for (int i = 0; i < 2; ++i) {
    std::string bytes(kHeaderBytes, '\0');
    file_->read(kHeaderAt[i], bytes);
    found[i] = parse_header(bytes);
  }
  if (!found[0] && !found[1]) damaged("neither of the VHDX disk's headers is valid");
  // The valid header of the higher sequence number is the current one.
  current_ = !found[0] || (found[1] && found[1]->sequence > found[0]->sequence) ? 1 : 0;
  headers_[current_] = *found[current_];
  // The other slot is where the next version goes; what it held no longer matters.
  headers_[1 - current_] = found[1 - current_] ? *found[1 - current_] : *found[current_];
}

void VhdxDevice::open_parent(const ParentLocator& locator, const VhdxParentSearch& search) {
  if (search.depth >= kDeepestChain) damaged("the VHDX disk's chain of parents is too deep");
  if (search.beside == nullptr)
    unsupported("the VHDX disk has a parent, which is not looked for here");
  const std::optional<Guid> linkage = parse_guid(locator.linkage);
  const std::optional<Guid> linkage2 = parse_guid(locator.linkage2);
  if (!linkage) damaged("the VHDX disk's parent_linkage is not a GUID");
  // Each name is judged by its header alone; only the one that is the parent is opened whole,
  // with its own parents, so that a chain (or a loop) costs one open a level.
  for (const std::string& name : parent_names(locator)) {
    FileOpener::Opened opened;
    std::optional<Guid> data_write;
    try {
      opened = search.beside->open_parent(name);
      if (const auto header = read_current_header(*opened.file)) data_write = header->data_write;
    } catch (const RunTimeError&) {
      continue;  // missing, or another file of that name: the next name may find the parent
    }
    if (!data_write || (*data_write != *linkage && (!linkage2 || *data_write != *linkage2))) {
      continue;
    }
    if (search.saving && opened.fd >= 0) host::refuse_if_written_elsewhere(opened.fd);
    auto parent = std::make_unique<VhdxDevice>(
        std::move(opened.file),
        VhdxParentSearch{opened.beside.get(), search.depth + 1, search.saving}, false);
    if (parent->logical_sector_size() != logical_sector_ || parent->size() < size_) {
      unsupported("the VHDX disk's parent has another sector size or is smaller than the disk");
    }
    parent_ = std::move(parent);
    return;
  }
  unsupported(
      "the VHDX disk's parent (" +
      (locator.relative_path.empty() ? locator.absolute_win32_path : locator.relative_path) +
      ") was not found beside it, or is not the disk it was made from; put the parent "
      "beside it");
}

const std::string& VhdxDevice::bitmap(std::uint64_t block) {
  auto found = bitmaps_.find(block);
  if (found != bitmaps_.end()) return found->second;
  const std::uint64_t bytes = block_size_ / logical_sector_ / 8;
  std::string bits(bytes, '\0');
  const std::uint64_t at = entry_offset(bat_[bitmap_index(block)]) + (block % chunk_ratio_) * bytes;
  source().read(at, bits);
  return bitmaps_.emplace(block, std::move(bits)).first->second;
}

bool VhdxDevice::sector_is_own(std::uint64_t block, std::uint64_t sector) {
  const std::string& bits = bitmap(block);
  return (static_cast<unsigned char>(bits[sector / 8]) >> (sector % 8) & 1) != 0;
}

void VhdxDevice::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size_)) damaged();
  for_each_unit(offset, out, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<char> part) {
                  read_in_block(block, from, part);
                });
}

void VhdxDevice::read_in_block(std::uint64_t block, std::uint64_t from, std::span<char> out) {
  const std::uint64_t entry = bat_[bat_index(block)];
  switch (entry & kStateMask) {
    case kFullyPresent:
      source().read(entry_offset(entry) + from, out);
      return;
    case kPartiallyPresent: {
      // Runs of sectors of one owner: the child where the bit is set, else the parent.
      std::uint64_t at = from;
      const std::uint64_t stop = from + out.size();
      while (at < stop) {
        const bool own = sector_is_own(block, at / logical_sector_);
        std::uint64_t run_end = std::min(stop, (at / logical_sector_ + 1) * logical_sector_);
        while (run_end < stop && sector_is_own(block, run_end / logical_sector_) == own) {
          run_end = std::min(stop, run_end + logical_sector_);
        }
        const auto piece = out.subspan(at - from, run_end - at);
        if (own) {
          source().read(entry_offset(entry) + at, piece);
        } else {
          parent_->read(block * block_size_ + at, piece);
        }
        at = run_end;
      }
      return;
    }
    case kNotPresent:
    case kUndefined:
      if (parent_) {
        parent_->read(block * block_size_ + from, out);
        return;
      }
      [[fallthrough]];
    default:  // zero, unmapped
      std::fill(out.begin(), out.end(), '\0');
  }
}

void VhdxDevice::update_header(bool new_file_write, bool new_data_write, const Guid& log_guid) {
  std::string bytes = header().bytes;
  if (new_file_write) {
    const Guid g = random_guid();
    std::memcpy(bytes.data() + kFileWriteAt, g.data(), g.size());
  }
  if (new_data_write) {
    const Guid g = random_guid();
    std::memcpy(bytes.data() + kDataWriteAt, g.data(), g.size());
  }
  std::memcpy(bytes.data() + kLogGuidAt, log_guid.data(), log_guid.size());
  const int slot = 1 - current_;
  seal_header(bytes, header().sequence + 1);
  file_->write(kHeaderAt[slot], bytes);
  file_->flush();
  headers_[slot] = *parse_header(bytes);
  current_ = slot;
}

void VhdxDevice::begin_write(bool data) {
  // FileWriteGuid changes once a session, before its first write; DataWriteGuid once the guest's
  // data first changes, which a child made of this disk checks.
  const bool file_write = !file_written_;
  const bool data_write = data && !data_written_;
  if (!file_write && !data_write) return;
  update_header(file_write, data_write, header().log_guid);
  file_written_ = true;
  data_written_ = data_written_ || data;
}

void VhdxDevice::write(std::uint64_t offset, std::span<const char> bytes) {
  if (!fits(offset, bytes.size(), size_)) damaged();
  if (bytes.empty()) return;
  begin_write(true);
  for_each_unit(offset, bytes, block_size_,
                [&](std::uint64_t block, std::uint64_t from, std::span<const char> part) {
                  const std::uint64_t entry = bat_[bat_index(block)];
                  switch (entry & kStateMask) {
                    case kFullyPresent:
                      file_->write(entry_offset(entry) + from, part);
                      return;
                    case kPartiallyPresent:
                      write_partial(block, from, part);
                      return;
                    default:
                      allocate(block, from, part);
                  }
                });
}

void VhdxDevice::allocate(std::uint64_t block, std::uint64_t from, std::span<const char> bytes) {
  // The new block holds what the disk reads there now (zeros, or the parent's sectors), so it is
  // fully present and needs no bitmap.
  const std::uint64_t entry = bat_[bat_index(block)];
  const std::uint64_t at = end_;
  if (at > kLargestFile - block_size_) throw RunTimeError(err::kDiskFull);
  std::string content(block_size_, '\0');
  const std::uint64_t start = block * block_size_;
  const std::uint64_t within = std::min(block_size_, size_ - start);
  const std::uint64_t state = entry & kStateMask;
  if (parent_ && (state == kNotPresent || state == kUndefined)) {
    parent_->read(start, std::span(content.data(), within));
  }
  std::memcpy(content.data() + from, bytes.data(), bytes.size());
  file_->write(at, content);
  end_ = at + block_size_;
  // Named only at the next commit, after the block is on the medium.
  set_bat(bat_index(block), bat_entry(kFullyPresent, at));
}

void VhdxDevice::write_partial(std::uint64_t block, std::uint64_t from,
                               std::span<const char> bytes) {
  // A sector that becomes the child's is written whole: what the write leaves of it is its
  // current content, perhaps the parent's.
  const std::uint64_t first = from / logical_sector_ * logical_sector_;
  const std::uint64_t last =
      (from + bytes.size() + logical_sector_ - 1) / logical_sector_ * logical_sector_;
  std::string sectors(last - first, '\0');
  if (first != from || last != from + bytes.size()) read_in_block(block, first, sectors);
  std::memcpy(sectors.data() + (from - first), bytes.data(), bytes.size());
  file_->write(entry_offset(bat_[bat_index(block)]) + first, sectors);
  // Each sector's bit, set in the bitmap of the next commit, after the data is on the medium.
  std::string bits = bitmap(block);
  const std::uint64_t bit_first = first / logical_sector_;
  const std::uint64_t bit_last = last / logical_sector_ - 1;
  for (std::uint64_t s = bit_first; s <= bit_last; ++s) {
    bits[s / 8] = static_cast<char>(bits[s / 8] | (1 << (s % 8)));
  }
  if (bits == bitmap(block)) return;
  const std::uint64_t bytes_per_block = block_size_ / logical_sector_ / 8;
  const std::uint64_t at =
      entry_offset(bat_[bitmap_index(block)]) + (block % chunk_ratio_) * bytes_per_block;
  change_metadata(at + bit_first / 8,
                  std::span(bits.data() + bit_first / 8, bit_last / 8 - bit_first / 8 + 1));
  bitmaps_[block] = std::move(bits);
}

void VhdxDevice::change_metadata(std::uint64_t offset, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const std::uint64_t sector = offset / kSector * kSector;
    auto found = pending_.find(sector);
    if (found == pending_.end()) {
      std::string current(kSector, '\0');
      file_->read(sector, current);
      found = pending_.emplace(sector, std::move(current)).first;
    }
    const std::uint64_t within = offset - sector;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kSector - within));
    std::memcpy(found->second.data() + within, bytes.data(), n);
    offset += n;
    bytes = bytes.subspan(n);
  }
}

void VhdxDevice::set_bat(std::uint64_t index, std::uint64_t entry) {
  char bytes[8];
  store_le(bytes, entry);
  change_metadata(bat_offset_ + index * 8, bytes);
  bat_[index] = entry;
}

void VhdxDevice::flush() {
  // The blocks and sectors the table and bitmaps will name are on the medium first.
  file_->flush();
  if (!pending_.empty()) commit();
}

void VhdxDevice::commit() {
  // Each entry: a new log GUID in the header, the entry written and flushed, its sectors written
  // in place and flushed, and the log marked empty. A power cut leaves the old tables, or an
  // entry that a replay turns into the new ones.
  const std::size_t per_entry = sectors_per_entry(header().log_length);
  while (!pending_.empty()) {
    std::map<std::uint64_t, std::string> group;
    while (!pending_.empty() && group.size() < per_entry) {
      group.insert(pending_.extract(pending_.begin()));
    }
    const Guid log_guid = random_guid();
    update_header(false, false, log_guid);
    file_->write(header().log_offset, log_entry(log_guid, ++log_sequence_, file_->size(), group));
    file_->flush();
    for (const auto& [offset, data] : group) file_->write(offset, data);
    file_->flush();
    update_header(false, false, Guid{});
  }
}

}  // namespace bootduet::disk::container
