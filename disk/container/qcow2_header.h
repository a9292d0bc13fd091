// The header of a QEMU qcow2 image (versions 2 and 3): the fields the reader and the writer use,
// checked against the file and against sane limits, and the features this program cannot write
// safely refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disk/container/block_device.h"

namespace bootduet::disk::container {

struct Qcow2Header {
  std::uint32_t version = 0;
  std::uint32_t cluster_bits = 0;
  std::uint64_t size = 0;  // of the guest disk, in bytes
  std::uint32_t l1_size = 0;
  std::uint64_t l1_table_offset = 0;
  std::uint64_t refcount_table_offset = 0;
  std::uint32_t refcount_table_clusters = 0;
  std::uint32_t nb_snapshots = 0;
  std::uint64_t snapshots_offset = 0;
  std::uint64_t autoclear_features = 0;
  std::uint32_t refcount_order = 4;
  bool zstd = false;           // compressed clusters use zstd, not deflate
  std::string backing_file;    // empty without one
  std::string backing_format;  // from the header extension; empty when not given
  // The persistent bitmaps' directory, from its header extension; 0 bytes without one.
  std::uint32_t nb_bitmaps = 0;
  std::uint64_t bitmap_directory_offset = 0;
  std::uint64_t bitmap_directory_size = 0;
  // L2 entries of 16 bytes, each cluster in 32 subclusters with bits of their own.
  bool extended_l2 = false;
  // The file that holds the data clusters, named by its header extension; empty when they are in
  // the image's own file.
  std::string data_file;
  // The data file is the guest disk as a raw image: each cluster at its own guest offset.
  bool raw_data_file = false;

  std::uint64_t cluster_size() const { return std::uint64_t{1} << cluster_bits; }
  std::uint64_t l2_entry_bytes() const { return extended_l2 ? 16 : 8; }
  std::uint64_t l2_entries() const { return cluster_size() / l2_entry_bytes(); }
  bool operator==(const Qcow2Header&) const = default;
};

// Where the header keeps the fields a save may change.
inline constexpr std::uint64_t kQcow2RefcountTableField = 48;  // offset (8 bytes), clusters (4)
inline constexpr std::uint64_t kQcow2AutoclearField = 88;      // 8 bytes, version 3 only
// The autoclear bit that says the bitmaps extension is in step with the image.
inline constexpr std::uint64_t kQcow2BitmapsValid = 1;
// The autoclear bit that says the data file is a raw image of the guest disk.
inline constexpr std::uint64_t kQcow2RawDataFile = 2;
// Subclusters in a cluster of an image with extended L2 entries.
inline constexpr std::uint64_t kQcow2Subclusters = 32;

// An L1, L2 or bitmap table entry: the host offset in bits 9 to 55, flags above it.
inline constexpr std::uint64_t kQcow2EntryOffsetMask = 0x00FFFFFFFFFFFE00;
// The cluster (or L2 table) is referenced once, so it is written in place.
inline constexpr std::uint64_t kQcow2Copied = std::uint64_t{1} << 63;
// An L2 entry of a compressed cluster, whose other bits hold its place and length instead.
inline constexpr std::uint64_t kQcow2Compressed = std::uint64_t{1} << 62;
// A refcount table entry: the refcount block's offset in bits 9 to 63; bits 0 to 8 are reserved.
inline constexpr std::uint64_t kQcow2RefcountBlockOffsetMask = 0xFFFFFFFFFFFFFE00;

// The header of `file`. A header this program does not understand or that contradicts the file
// raises 72; so does one whose image is unsafe to write: encrypted, marked dirty or corrupt, or
// with an incompatible feature unknown here.
// `head` is the file's first bytes when they were read already (file_head.h).
Qcow2Header read_qcow2_header(BlockDevice& file, std::span<const char> head = {});

// Whether a file's first bytes are qcow2's magic number.
bool probe_qcow2(std::span<const char> head);

}  // namespace bootduet::disk::container
