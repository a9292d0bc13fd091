// A VHDX's log: the entries a writer puts down before it changes the file's tables, so that a
// crash leaves either the old tables or a log that makes the new ones. Reading finds the active
// sequence of entries as the format defines it and gives back what replaying it writes; writing
// makes one entry of whole 4 KB sectors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/vhdx_format.h"

namespace bootduet::disk::container::vhdx {

// One write of a replay: `length` bytes at `offset`, `data` or, when it is empty, zeros.
struct LogWrite {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string data;
};

// The writes of the active sequence, in the order they are replayed; none when the log is empty.
struct LogReplay {
  std::vector<LogWrite> writes;
  bool empty() const { return writes.empty(); }
};

// What the log that `header` names holds, in `file`. Entries that fail their checks end a
// sequence; a log with no valid sequence is empty. A sequence that would write over the headers
// or the log, outside the file, or that says the file was longer when it was written raises 57;
// one that needs the file extended 72.
LogReplay read_log(BlockDevice& file, const Header& header);

// The entry that writes `sectors` (4 KB each, by their file offset), for a log of the GUID
// `log_guid` that holds only it, at the log's start; `file_size` is the file's size once the
// data it follows is flushed.
std::string log_entry(const Guid& log_guid, std::uint64_t sequence, std::uint64_t file_size,
                      const std::map<std::uint64_t, std::string>& sectors);
// How many sectors one entry may hold in a log of `log_length` bytes.
std::size_t sectors_per_entry(std::uint32_t log_length);

// Applies a replay to the file itself, and flushes.
void apply_replay(BlockDevice& file, const LogReplay& replay);

// A file as its log's replay would leave it, without writing it: what a disk only read sees.
class ReplayedFile final : public BlockDevice {
 public:
  ReplayedFile(BlockDevice& file, const LogReplay& replay);
  std::uint64_t size() const override { return file_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { file_.flush(); }

 private:
  struct Piece {
    std::uint64_t length = 0;
    std::string data;  // empty for zeros
  };
  void put(const LogWrite& write);
  BlockDevice& file_;
  std::map<std::uint64_t, Piece> pieces_;  // by offset, disjoint
};

}  // namespace bootduet::disk::container::vhdx
