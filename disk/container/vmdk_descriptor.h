// A VMDK descriptor's text: the extents that make up the disk, one after another (flat files,
// sparse extents, runs of zeros), and its settings (CID, parentCID, parentFileNameHint). The text
// is of any length, with LF or CR LF line ends, as VMware and qemu-img write it, or padded with
// NULs, as the one embedded in a sparse extent is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bootduet::disk::container {

struct VmdkExtent {
  std::string access;  // RW, RDONLY or NOACCESS
  std::uint64_t sectors = 0;
  std::string type;  // FLAT, SPARSE, ZERO, ...
  std::string file;
  std::uint64_t offset = 0;  // sectors into a flat file
};

// The extents the descriptor lists; text that is no descriptor raises 57.
std::vector<VmdkExtent> parse_vmdk_descriptor(const std::string& text);

// A setting's value (without the quotes around a quoted one) and where the value starts in the
// text.
struct VmdkSetting {
  std::string value;
  std::size_t at = 0;
};
// The first setting `key = value` of the text's header lines; nothing when there is none.
std::optional<VmdkSetting> vmdk_setting(const std::string& text, std::string_view key);

// The parent's CID a delta records, or nothing for a disk of its own (no parentCID, or
// ffffffff); a value that is no CID raises 57.
std::optional<std::uint32_t> vmdk_parent_cid(const std::string& text);

// A CID as the text writes it: one to eight hexadecimal digits (VMware writes eight, qemu-img
// as many as the number needs). Nothing for anything else.
std::optional<std::uint32_t> vmdk_cid_value(std::string_view text);

// Whether a descriptor names a parent disk.
inline bool vmdk_descriptor_has_parent(const std::string& text) {
  return vmdk_parent_cid(text).has_value();
}

// Whether a file's first bytes are a VMDK descriptor's first line.
bool probe_vmdk_descriptor(std::span<const char> head);

}  // namespace bootduet::disk::container
