// The first bytes of an image file, read once when it is opened, and the reads of a container's
// headers and tables that take what lies in them from there instead of from the file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "disk/container/block_device.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

// As much as an image's first read takes: every container's header and, for a disk of a few GB
// (a DOS disk is rarely larger), the tables that follow it. A read this long costs about half a
// system call more than one of a sector, and it saves a container one to three reads.
inline constexpr std::size_t kImageHeadBytes = 16 * 1024;

// Whether `bytes` begin with a format's magic number.
inline bool starts_with_magic(std::span<const char> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The out.size() bytes at `offset` of `file`, of which `ahead` holds those from `ahead_at` on
// (read earlier, and unchanged since): copied from there when they lie in it, else read.
inline void read_through(BlockDevice& file, std::uint64_t ahead_at, std::span<const char> ahead,
                         std::uint64_t offset, std::span<char> out) {
  if (out.empty()) return;
  if (offset >= ahead_at && host::fits(offset - ahead_at, out.size(), ahead.size())) {
    std::memcpy(out.data(), ahead.data() + (offset - ahead_at), out.size());
  } else {
    file.read(offset, out);
  }
}

// The same where `head` is the file's first bytes (empty when none were read).
inline void read_through_head(BlockDevice& file, std::span<const char> head, std::uint64_t offset,
                              std::span<char> out) {
  read_through(file, 0, head, offset, out);
}

// The same bytes without a copy when they lie in `head`, else read into `buffer`, which is as long
// as the bytes wanted.
inline std::span<const char> view_through_head(BlockDevice& file, std::span<const char> head,
                                               std::uint64_t offset, std::span<char> buffer) {
  if (host::fits(offset, buffer.size(), head.size())) return head.subspan(offset, buffer.size());
  file.read(offset, buffer);
  return buffer;
}

}  // namespace bootduet::disk::container
