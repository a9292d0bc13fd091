// Container images for the tests: qemu-img makes and judges most of them; dynamic and
// differencing VHDs of any block size, which qemu-img cannot make, are written here from the
// format's published layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "disk/container/block_device.h"

namespace bootduet::disk::container::testing {

// Runs a shell command; its standard output, or a failure of the calling test.
std::string run(const std::string& command);

// Runs a shell command whose failure is an answer: its exit status (-1 when it did not exit)
// and what it wrote to standard output and standard error.
struct CommandOutcome {
  int status = -1;
  std::string output;
};
CommandOutcome run_for_status(const std::string& command);

// Whether qemu-img check of a dynamic VDI found only what a power cut between a new block's count
// and its map entry leaves, the one state that order is made to leave: the header counting one
// block more than the map names ("allocated blocks mismatch, is N, should be N+1") and no other
// error. The next save takes that block.
bool only_a_block_counted_but_unnamed(const CommandOutcome& check);

// A disk of `size` bytes with data in scattered places and zeros between.
std::string sample_disk(std::size_t size, unsigned seed);

// The guest disk of the image at `path`, opened as the program opens it.
std::unique_ptr<BlockDevice> open_image(const std::string& path, bool writable);
std::string read_all(BlockDevice& disk);
std::string file_bytes(const std::string& path);

// What a VHD records of itself and a child of it.
struct VhdIdentity {
  std::string uuid;  // 16 bytes
  std::uint32_t time_stamp = 0;
};
VhdIdentity vhd_identity(const std::string& path);

// A dynamic VHD holding `disk`, in blocks of `block_size` bytes (those holding only zeros are
// left unallocated).
void make_dynamic_vhd(const std::string& path, const std::string& disk, std::uint32_t block_size);

// How a child names its parent.
struct ParentLink {
  VhdIdentity identity;
  std::string relative;  // W2ru, Windows separators; empty for none
  std::string absolute;  // W2ku
  std::string mac;       // MacX file URL
  std::string alias;     // "Mac ": an alias record, as mac_alias_record makes one
};

// A classic Mac OS alias record of the file `name` on the volume `volume`, with its full path
// ("Volume:Folder:File") and POSIX path as tagged extra data when they are not empty. Version 3
// (Mac OS X's) has no names in its fixed part: only the tagged paths say where the file is.
std::string mac_alias_record(const std::string& volume, const std::string& name,
                             const std::string& full_path, const std::string& posix_path,
                             int version = 2);

// A differencing VHD of `size` bytes over the parent `link` names, owning the 512-byte sectors
// in `own` (sector number to content); every other sector is the parent's.
void make_differencing_vhd(const std::string& path, std::uint64_t size, std::uint32_t block_size,
                           const ParentLink& link, const std::map<std::uint64_t, std::string>& own);

}  // namespace bootduet::disk::container::testing
