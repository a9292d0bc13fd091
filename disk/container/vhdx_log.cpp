/*
 * Reads a VHDX log into a list of writes, applies that list to the file or lays it over the file
 * in memory, and builds new log entries. read_log parses entries through LogReader, picks the
 * active sequence and checks every write in it before returning a LogReplay. The caller then gives
 * that to apply_replay, which changes the file, or to ReplayedFile, which answers reads as if it
 * had been changed. log_entry produces the same layout that LogReader::parse accepts, so a change
 * to one needs the matching change in the other.
 */
#include "disk/container/vhdx_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "disk/container/container_errors.h"
#include "disk/container/crc32c.h"
#include "host/byte_order.h"

namespace bootduet::disk::container::vhdx {

using host::fits;
using host::load_le;
using host::overlaps;
using host::store_le;

namespace {

constexpr std::uint32_t kEntrySignature = 0x65676F6C;  // "loge"
constexpr std::uint32_t kZeroSignature = 0x6F72657A;   // "zero"
constexpr std::uint32_t kDataDescriptor = 0x63736564;  // "desc"
constexpr std::uint32_t kDataSector = 0x61746164;      // "data"
constexpr std::size_t kEntryHeaderBytes = 64;
constexpr std::size_t kDescriptorBytes = 32;

struct Entry {
  std::uint64_t start = 0;    // sector in the log
  std::uint64_t sectors = 0;  // its length in sectors
  std::uint64_t sequence = 0;
  std::uint64_t tail = 0;  // sector in the log
  std::uint64_t flushed_file_offset = 0;
  std::uint64_t last_file_offset = 0;
  std::vector<LogWrite> writes;
};

// Rounds the entry header and its descriptors up to whole sectors. 126 descriptors take 64 + 126 *
// 32 = 4096 bytes, one sector; 127 need a second. With no descriptors the result is still 1, for
// the header.
std::uint64_t descriptor_sectors(std::uint64_t descriptors) {
  return (kEntryHeaderBytes + kDescriptorBytes * descriptors + kSector - 1) / kSector;
}

// Parses log entries on demand and keeps each result, failures included, so trying many start
// sectors doesn't read and checksum an entry again. It holds references to the file and the
// header, which must outlive it.
class LogReader {
 public:
  // A log shorter than 4096 bytes gives zero sectors. read_log then tries no start at all, which
  // keeps read_sectors from taking a remainder by zero.
  LogReader(BlockDevice& file, const Header& header)
      : file_(file), header_(header), sectors_(header.log_length / kSector) {}

  // The entry that starts at `sector`, when it is whole and valid; parsed once.
  const Entry* entry_at(std::uint64_t sector) {
    auto found = entries_.find(sector);
    if (found == entries_.end()) found = entries_.emplace(sector, parse(sector)).first;
    // The pointer stays good while the reader lives, since a std::map doesn't move its elements
    // when others are added. read_log relies on this when it collects entries.
    return found->second ? &*found->second : nullptr;
  }
  std::uint64_t sectors() const { return sectors_; }

 private:
  // `count` sectors from `sector` on, wrapping at the log's end.
  std::string read_sectors(std::uint64_t sector, std::uint64_t count) {
    std::string bytes(count * kSector, '\0');
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t at = (sector + done) % sectors_;
      // An entry may run over the log's end: in a log of 256 sectors, 4 sectors from sector 254
      // are read as 254 and 255, then 0 and 1.
      const std::uint64_t run = std::min(count - done, sectors_ - at);
      file_.read(header_.log_offset + at * kSector,
                 std::span(bytes.data() + done * kSector, run * kSector));
      done += run;
    }
    return bytes;
  }

  // Tests one sector as the start of an entry and decodes it, cheap checks first: the whole entry
  // is read only once its length is known to fit the log. Any failure gives nothing rather than an
  // error, because sectors that start no entry are normal here and merely end a run.
  std::optional<Entry> parse(std::uint64_t sector) {
    const std::string first = read_sectors(sector, 1);
    const char* h = first.data();
    // An entry that carries another log GUID than the header's is not part of this log, even if
    // its checksum holds.
    if (load_le(h) != kEntrySignature || guid_at(h + 32) != header_.log_guid) return std::nullopt;
    const std::uint32_t length = load_le(h + 8);
    const std::uint32_t tail = load_le(h + 12);
    const std::uint32_t descriptors = load_le(h + 24);
    if (length == 0 || length % kSector != 0 || length / kSector > sectors_ ||
        tail % kSector != 0 || tail / kSector >= sectors_) {
      return std::nullopt;
    }
    Entry entry;
    entry.start = sector;
    entry.sectors = length / kSector;
    entry.sequence = load_le<std::uint64_t>(h + 16);
    entry.tail = tail / kSector;
    entry.flushed_file_offset = load_le<std::uint64_t>(h + 48);
    entry.last_file_offset = load_le<std::uint64_t>(h + 56);
    // A sector holds at most 4096 / 32 = 128 descriptors, so a larger count can't fit. The exact
    // test, which allows for the 64-byte header, follows.
    if (std::uint64_t{descriptors} > entry.sectors * (kSector / kDescriptorBytes)) {
      return std::nullopt;
    }
    const std::uint64_t leading = descriptor_sectors(descriptors);
    if (leading > entry.sectors) return std::nullopt;
    std::string bytes = read_sectors(sector, entry.sectors);
    const std::uint32_t checksum = load_le(bytes.data() + 4);
    // The checksum was computed with its own field zero, so the field is saved and cleared first.
    std::memset(bytes.data() + 4, 0, 4);
    if (crc32c(bytes) != checksum) return std::nullopt;
    // Data sectors follow the descriptor sectors in the order of the data descriptors. Only a data
    // descriptor uses one up; a zero descriptor has none.
    std::uint64_t data_sector = leading;
    for (std::uint32_t i = 0; i < descriptors; ++i) {
      const char* d = bytes.data() + kEntryHeaderBytes + kDescriptorBytes * i;
      const std::uint32_t signature = load_le(d);
      const std::uint64_t file_offset = load_le<std::uint64_t>(d + 16);
      if (load_le<std::uint64_t>(d + 24) != entry.sequence || file_offset % kSector != 0) {
        return std::nullopt;
      }
      if (signature == kZeroSignature) {
        const std::uint64_t zeros = load_le<std::uint64_t>(d + 8);
        if (zeros % kSector != 0) return std::nullopt;
        entry.writes.push_back({file_offset, zeros, {}});
      } else if (signature == kDataDescriptor) {
        if (data_sector >= entry.sectors) return std::nullopt;
        const char* s = bytes.data() + data_sector * kSector;
        // The sequence number is split around the data sector: the high half after the signature,
        // the low half in the last 4 bytes. For 0x100000002 these are 1 and 2. Both must match the
        // entry's.
        if (load_le(s) != kDataSector || load_le(s + 4) != entry.sequence >> 32 ||
            load_le(s + kSector - 4) != (entry.sequence & 0xFFFFFFFF)) {
          return std::nullopt;
        }
        // The sector's first 8 and last 4 bytes are kept in its descriptor, where the data
        // sector has its signature and sequence number.
        std::string data(kSector, '\0');
        std::memcpy(data.data(), d + 8, 8);
        std::memcpy(data.data() + 8, s + 8, kSector - 12);
        std::memcpy(data.data() + kSector - 4, d + 4, 4);
        entry.writes.push_back({file_offset, kSector, std::move(data)});
        ++data_sector;
      } else {
        return std::nullopt;
      }
    }
    return entry;
  }

  BlockDevice& file_;
  const Header& header_;
  std::uint64_t sectors_;
  std::map<std::uint64_t, std::optional<Entry>> entries_;
};

}  // namespace

// Only reads: it raises on a bad sequence before the caller has any write to apply. The entries in
// `best` are owned by `reader`, so the writes are copied out before it goes.
LogReplay read_log(BlockDevice& file, const Header& header) {
  if (is_zero(header.log_guid)) return {};
  LogReader reader(file, header);
  // Each run of valid entries of consecutive sequence numbers, laid end to end in the log, is a
  // sequence; one is complete when the tail its last entry (the head) names is one of its own
  // entries, and the active sequence is the complete one of the highest head sequence number.
  // An entry inside a run found already starts no run of its own worth trying: its run is a
  // part of the one found, with the same head.
  std::vector<bool> in_run(reader.sectors());
  std::vector<const Entry*> best;
  for (std::uint64_t start = 0; start < reader.sectors(); ++start) {
    if (in_run[start]) continue;
    const Entry* first = reader.entry_at(start);
    if (first == nullptr) continue;
    std::vector<const Entry*> run{first};
    std::uint64_t covered = first->sectors;
    // The limit stops the run after one lap of the log, so it can't go round and take its own
    // first entry again.
    while (covered < reader.sectors()) {
      const Entry* next = reader.entry_at((start + covered) % reader.sectors());
      if (next == nullptr || next->sequence != run.back()->sequence + 1) break;
      run.push_back(next);
      covered += next->sectors;
    }
    for (const Entry* e : run) in_run[e->start] = true;
    const Entry* head = run.back();
    // Replay begins at the tail, not at the run's start. With entries at sectors 0, 2 and 4,
    // sequence numbers 5, 6 and 7, and a last tail of 2, the entries at 2 and 4 are kept and the
    // one at 0 is dropped.
    const auto tail = std::find_if(run.begin(), run.end(),
                                   [&](const Entry* e) { return e->start == head->tail; });
    if (tail == run.end()) continue;
    if (best.empty() || head->sequence > best.back()->sequence) best.assign(tail, run.end());
  }
  LogReplay replay;
  if (best.empty()) return replay;
  const Entry& head = *best.back();
  const std::uint64_t file_size = file.size();
  if (head.flushed_file_offset > file_size) {
    damaged(
        "the VHDX disk is shorter than its log says it was when the log was written: the file was "
        "cut short; copy it again from where it came from");
  }
  if (head.last_file_offset > file_size) {
    unsupported(
        "the VHDX disk's log would make the file longer; open it in Hyper-V or run qemu-img check "
        "-r all on it first");
  }
  for (const Entry* e : best) {
    // The first overlap test spans 64 KB up to 192 KB, which takes in both headers and ends where
    // the first region table begins. The order of the writes is kept, as a later one may cover an
    // earlier one.
    for (const LogWrite& w : e->writes) {
      // What a log may change: the tables, the region tables and the blocks, but never the
      // headers that name the log, nor the log itself, nor bytes outside the file.
      if (!fits(w.offset, w.length, file_size) ||
          overlaps(w.offset, w.length, kHeaderAt[0], kRegionTableAt[0] - kHeaderAt[0]) ||
          overlaps(w.offset, w.length, header.log_offset, header.log_length)) {
        damaged(
            "the VHDX disk's log writes over its own headers, its log or outside the file; the "
            "disk is damaged");
      }
      // Writes of no length are dropped, so empty `data` in a replay always stands for a run of
      // zeros.
      if (w.length != 0) replay.writes.push_back(w);
    }
  }
  return replay;
}

// How many data sectors fit beside a single leading sector. A log of 1 MB has 256 sectors, so the
// 126 descriptors are the limit; one of 64 KB has 16, which leaves 15 for data. Below two sectors
// nothing fits and the result is 0.
std::size_t sectors_per_entry(std::uint32_t log_length) {
  // One sector of header and descriptors holds 126 descriptors.
  const std::uint64_t one_header = (kSector - kEntryHeaderBytes) / kDescriptorBytes;
  const std::uint64_t log_sectors = log_length / kSector;
  if (log_sectors < 2) return 0;
  return static_cast<std::size_t>(std::min(one_header, log_sectors - 1));
}

// Every string in `sectors` must hold 4096 bytes, as its first 8 and last 4 are moved into the
// descriptor and the rest into the data sector. 126 sectors give one leading sector and an entry
// of 127 * 4096 = 520192 bytes. The size is not checked against the log; sectors_per_entry gives
// the caller that limit.
std::string log_entry(const Guid& log_guid, std::uint64_t sequence, std::uint64_t file_size,
                      const std::map<std::uint64_t, std::string>& sectors) {
  const std::uint64_t leading = descriptor_sectors(sectors.size());
  std::string entry((leading + sectors.size()) * kSector, '\0');
  char* h = entry.data();
  store_le(h, kEntrySignature);
  store_le(h + 8, static_cast<std::uint32_t>(entry.size()));
  store_le(h + 12, std::uint32_t{0});  // the tail: this entry, at the log's start
  store_le(h + 16, sequence);
  store_le(h + 24, static_cast<std::uint32_t>(sectors.size()));
  std::memcpy(h + 32, log_guid.data(), log_guid.size());
  store_le(h + 48, file_size);
  store_le(h + 56, file_size);
  std::size_t i = 0;
  for (const auto& [offset, data] : sectors) {
    char* d = h + kEntryHeaderBytes + kDescriptorBytes * i;
    store_le(d, kDataDescriptor);
    std::memcpy(d + 4, data.data() + kSector - 4, 4);
    std::memcpy(d + 8, data.data(), 8);
    store_le(d + 16, offset);
    store_le(d + 24, sequence);
    // Data sector i belongs to descriptor i, the pairing that parse rebuilds by counting.
    char* s = h + (leading + i) * kSector;
    store_le(s, kDataSector);
    store_le(s + 4, static_cast<std::uint32_t>(sequence >> 32));
    std::memcpy(s + 8, data.data() + 8, kSector - 12);
    store_le(s + kSector - 4, static_cast<std::uint32_t>(sequence & 0xFFFFFFFF));
    ++i;
  }
  // Must come last: the checksum covers the whole entry, and its own field is still zero from the
  // string's construction.
  store_le(h + 4, crc32c(entry));
  return entry;
}

// Writes in replay order and flushes once at the end. The header is left alone, so its log GUID
// still names the log afterwards; replaying again puts the same bytes at the same offsets.
void apply_replay(BlockDevice& file, const LogReplay& replay) {
  const std::string zeros(kMB, '\0');
  for (const LogWrite& w : replay.writes) {
    if (!w.data.empty()) {
      file.write(w.offset, w.data);
      continue;
    }
    // Zeros go out in pieces of at most 1 MB, so a run of 2.5 MB takes three writes and no buffer
    // of its full length.
    for (std::uint64_t done = 0; done < w.length;) {
      const std::uint64_t n = std::min<std::uint64_t>(zeros.size(), w.length - done);
      file.write(w.offset + done, std::span(zeros.data(), n));
      done += n;
    }
  }
  file.flush();
}

ReplayedFile::ReplayedFile(BlockDevice& file, const LogReplay& replay) : file_(file) {
  for (const LogWrite& w : replay.writes) put(w);
}

// Lays one write over the pieces and keeps them disjoint, with the newest bytes winning. A write
// of 4096 bytes at 4096 into a piece covering 0 to 12288 leaves pieces at 0, 4096 and 8192, each
// 4096 long.
void ReplayedFile::put(const LogWrite& w) {
  const std::uint64_t end = w.offset + w.length;
  // The pieces it overlaps keep only what lies outside it.
  auto it = pieces_.lower_bound(w.offset);
  if (it != pieces_.begin()) {
    auto before = std::prev(it);
    // lower_bound skips a piece that starts before the write, yet such a piece may reach into it.
    if (before->first + before->second.length > w.offset) it = before;
  }
  while (it != pieces_.end() && it->first < end) {
    const std::uint64_t start = it->first;
    Piece piece = std::move(it->second);
    // The old piece must go before its remains are put back, since emplace doesn't replace an
    // element whose key exists.
    it = pieces_.erase(it);
    const std::uint64_t piece_end = start + piece.length;
    if (start < w.offset) {
      Piece left{w.offset - start,
                 piece.data.empty() ? "" : piece.data.substr(0, w.offset - start)};
      pieces_.emplace(start, std::move(left));
    }
    if (piece_end > end) {
      Piece right{piece_end - end, piece.data.empty() ? "" : piece.data.substr(end - start)};
      // The right remainder starts at `end`, so the loop stops on it.
      it = pieces_.emplace(end, std::move(right)).first;
    }
  }
  pieces_.emplace(w.offset, Piece{w.length, w.data});
}

// Walks the range from piece to gap, taking gaps from the file. With one piece at 4096 of 4096
// bytes, a read of 12288 bytes from 0 takes the first and last 4096 from the file and the middle
// from the piece.
void ReplayedFile::read(std::uint64_t offset, std::span<char> out) {
  if (!fits(offset, out.size(), size())) damaged();
  const std::uint64_t end = offset + out.size();
  std::uint64_t at = offset;
  // The piece before the first one past `offset` may cover it; if it ends too early, the loop
  // steps over it.
  auto it = pieces_.upper_bound(offset);
  if (it != pieces_.begin()) --it;
  while (at < end) {
    while (it != pieces_.end() && it->first + it->second.length <= at) ++it;
    const std::uint64_t next = it == pieces_.end() ? end : std::min(end, it->first);
    if (at < next) {
      file_.read(at, out.subspan(at - offset, next - at));
      at = next;
      continue;
    }
    const std::uint64_t stop = std::min(end, it->first + it->second.length);
    char* to = out.data() + (at - offset);
    if (it->second.data.empty()) {
      std::memset(to, 0, stop - at);
    } else {
      std::memcpy(to, it->second.data.data() + (at - it->first), stop - at);
    }
    at = stop;
  }
}

// The bytes go to the file and into the pieces as well; otherwise an older piece at that place
// would hide them from later reads.
void ReplayedFile::write(std::uint64_t offset, std::span<const char> bytes) {
  file_.write(offset, bytes);
  put({offset, bytes.size(), std::string(bytes.begin(), bytes.end())});
}

}  // namespace bootduet::disk::container::vhdx
