// VHDX files written here from the format's published layout, for what qemu-img does not make:
// differencing disks, disks with a pending log, 4096-byte logical sectors, and regions or
// metadata items this program does not know.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bootduet::disk::container::testing {

struct VhdxLayout {
  std::uint64_t disk_size = 0;
  std::uint32_t block_size = 1024 * 1024;
  std::uint32_t logical_sector = 512;
  // A disk of its own: its bytes (blocks of zeros are left not present).
  std::string data;
  // A differencing disk: the logical sectors it owns, by number; the rest are its parent's.
  bool differencing = false;
  std::map<std::uint64_t, std::string> own;
  std::string parent_linkage;  // the parent's DataWriteGuid as "{...}"
  std::string relative_path;
  std::string absolute_win32_path;
  // What this program must refuse.
  bool unknown_required_region = false;
  bool unknown_required_metadata = false;
};

// The file's bytes: log at 1 MB, BAT at 2 MB, metadata at 3 MB (1 MB each), blocks from 4 MB.
std::string vhdx_image(const VhdxLayout& layout);

// The DataWriteGuid the header of a VHDX file holds (the current header's), as "{...}".
std::string vhdx_data_write_guid(const std::string& file);

// One write a pending log makes: `data` (whole 4 KB sectors) at `offset`, or `zeros` bytes of
// zeros there when `data` is empty.
struct PendingWrite {
  std::uint64_t offset = 0;
  std::string data;
  std::uint64_t zeros = 0;
};

// Puts one log entry holding `writes` at the start of the file's log and names its GUID in both
// headers, as a writer that lost power after flushing the entry leaves it. `corrupt_checksum`
// makes the entry's checksum wrong.
void add_pending_log(std::string& file, const std::vector<PendingWrite>& writes,
                     bool corrupt_checksum = false);

}  // namespace bootduet::disk::container::testing
