#include "disk/container/child_disks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "disk/container/file_head.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/vdi_device.h"
#include "disk/container/vhd_dynamic.h"
#include "disk/container/vhdx_format.h"
#include "disk/container/vhdx_metadata.h"
#include "disk/container/vmdk_descriptor.h"
#include "disk/container/vmdk_sparse.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_be;
using host::load_le;

namespace {

constexpr std::size_t kVhdHeaderBytes = 1024;
constexpr std::uint32_t kVhdDifferencing = 4;
// qemu's limits on a backing file's name: 1023 bytes, inside the first cluster (2 MB at most).
constexpr std::uint64_t kQcow2LongestName = 1023;
constexpr std::uint64_t kQcow2LargestCluster = std::uint64_t{2} << 20;

std::string bytes_at(BlockDevice& file, std::span<const char> head, std::uint64_t offset,
                     std::size_t count) {
  if (!fits(offset, count, file.size())) return {};
  std::string bytes(count, '\0');
  read_through_head(file, head, offset, bytes);
  return bytes;
}

bool valid_vhd_footer(const std::string& footer) {
  return footer.size() == kVhdFooterBytes && probe_vhd_footer(footer) &&
         load_be(&footer[64]) == vhd_checksum(footer, 64);
}

// The footer that counts: the trailing one, or the copy at 0 where that is not whole.
std::string vhd_footer(BlockDevice& file, std::span<const char> head) {
  const std::uint64_t size = file.size();
  if (size < kVhdFooterBytes) return {};
  std::string footer = bytes_at(file, head, size - kVhdFooterBytes, kVhdFooterBytes);
  if (!valid_vhd_footer(footer)) footer = bytes_at(file, head, 0, kVhdFooterBytes);
  return valid_vhd_footer(footer) ? footer : std::string();
}

// The descriptor text of a VMDK, embedded in a sparse extent or the whole file, as far as
// kChildDescriptorBytes.
std::string vmdk_descriptor_text(BlockDevice& file, std::span<const char> head) {
  if (probe_vmdk_sparse(head)) {
    if (head.size() < 44) return {};
    const std::uint64_t sector = load_le<std::uint64_t>(&head[28]);
    const std::uint64_t sectors = load_le<std::uint64_t>(&head[36]);
    if (sector == 0 || sectors == 0 || sector > file.size() / 512) return {};
    const std::uint64_t at = sector * 512;
    const std::uint64_t wanted =
        sectors > kChildDescriptorBytes / 512 ? kChildDescriptorBytes : sectors * 512;
    return bytes_at(file, head, at, static_cast<std::size_t>(std::min(wanted, file.size() - at)));
  }
  const std::uint64_t length = std::min<std::uint64_t>(file.size(), kChildDescriptorBytes);
  return bytes_at(file, head, 0, static_cast<std::size_t>(length));
}

// The value of the first setting `key` of a descriptor's text: the text as read ends at its first
// NUL (a descriptor padded to its sectors), and a last line the read cut off is no line.
std::optional<std::string> descriptor_value(std::string_view text, std::string_view key) {
  text = text.substr(0, text.find('\0'));
  text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
  const std::optional<VmdkSetting> setting = vmdk_setting(std::string(text), key);
  if (!setting) return std::nullopt;
  return setting->value;
}

// The names a delta's parent hint gives: as written, with Windows separators turned and a
// drive letter dropped, and the bare name beside the child (a machine copied from elsewhere
// keeps its old paths).
std::vector<std::string> hint_names(std::string hint) {
  std::vector<std::string> names{hint};
  std::replace(hint.begin(), hint.end(), '\\', '/');
  if (hint.size() >= 2 && hint[1] == ':') hint.erase(0, 2);
  names.push_back(hint);
  const auto slash = hint.rfind('/');
  if (slash != std::string::npos) names.push_back(hint.substr(slash + 1));
  return names;
}

bool any_leads(const std::vector<std::string>& names, const LeadsToDisk& leads) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return !name.empty() && leads(name); });
}

}  // namespace

DiskIdentity identity_of(BlockDevice& disk) {
  DiskIdentity identity;
  try {
    const std::uint64_t size = disk.size();
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChildHeadBytes)),
                     '\0');
    disk.read(0, head);
    std::string tail;
    if (size >= kVhdFooterBytes)
      tail = bytes_at(disk, head, size - kVhdFooterBytes, kVhdFooterBytes);
    identity.kind = detect_container(head, tail);
    switch (identity.kind) {
      case ContainerKind::kFixedVhd:
      case ContainerKind::kDynamicVhd:
        if (const std::string footer = vhd_footer(disk, head); !footer.empty()) {
          identity.vhd_uuid = footer.substr(68, 16);
        }
        break;
      case ContainerKind::kVdi:
        if (head.size() >= kVdiUuidAt + 16) identity.vdi_uuid = head.substr(kVdiUuidAt, 16);
        break;
      case ContainerKind::kVmdkSparse:
      case ContainerKind::kVmdkDescriptor:
        identity.vmdk_cid = descriptor_value(vmdk_descriptor_text(disk, head), "CID").value_or("");
        break;
      case ContainerKind::kVhdx:
        if (const auto header = vhdx::read_current_header(disk)) {
          identity.vhdx_data_write.assign(header->data_write.begin(), header->data_write.end());
        }
        break;
      default:
        break;
    }
  } catch (const RunTimeError&) {
    // What cannot be read identifies nothing; the container's own open judges the file.
  }
  return identity;
}

bool qcow2_builds_on(BlockDevice& child, std::span<const char> head, const LeadsToDisk& leads) {
  if (head.size() < 20 || !probe_qcow2(head)) return false;
  const std::uint32_t version = load_be(&head[4]);
  if (version != 2 && version != 3) return false;
  const std::uint64_t offset = load_be<std::uint64_t>(&head[8]);
  const std::uint32_t length = load_be(&head[16]);
  if (offset == 0 || length == 0 || length > kQcow2LongestName ||
      offset + length > kQcow2LargestCluster) {
    return false;
  }
  std::string name = bytes_at(child, head, offset, length);
  // A name with a protocol is no file beside the child; "file:" is one.
  if (name.starts_with("file:")) name.erase(0, 5);
  if (name.empty() || name.starts_with("json:")) return false;
  return leads(name);
}

bool vhd_builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
                   const LeadsToDisk& leads) {
  if (disk.vhd_uuid.empty()) return false;
  const std::string footer = vhd_footer(child, head);
  if (footer.empty() || load_be(&footer[60]) != kVhdDifferencing) return false;
  const std::uint64_t header_offset = load_be<std::uint64_t>(&footer[16]);
  const std::string header = bytes_at(child, head, header_offset, kVhdHeaderBytes);
  if (!is_vhd_dynamic_header(header)) return false;
  // The UUID says which disk the child was made from, the locators where it is: a copy of the
  // disk elsewhere has its UUID too.
  if (header.compare(40, 16, disk.vhd_uuid) != 0) return false;
  return any_leads(vhd_parent_names(child, header), leads);
}

bool vdi_builds_on(std::span<const char> head, const DiskIdentity& disk) {
  if (disk.vdi_uuid.empty() || head.size() < kVdiLinkUuidAt + 16) return false;
  if (!probe_vdi(head) || load_le(&head[0x44]) >> 16 != 1) return false;
  if (load_le(&head[kVdiImageTypeAt]) != kVdiDifferencing) return false;
  return std::string_view(&head[kVdiLinkUuidAt], 16) == disk.vdi_uuid;
}

bool vmdk_builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
                    const LeadsToDisk& leads) {
  const std::optional<std::uint32_t> cid = vmdk_cid_value(disk.vmdk_cid);
  if (!cid) return false;
  const std::string text = vmdk_descriptor_text(child, head);
  const std::optional<std::string> parent_cid = descriptor_value(text, "parentCID");
  const std::optional<std::string> hint = descriptor_value(text, "parentFileNameHint");
  if (!parent_cid || !hint || vmdk_cid_value(*parent_cid) != cid) return false;
  return any_leads(hint_names(*hint), leads);
}

bool vhdx_builds_on(BlockDevice& child, const DiskIdentity& disk, const LeadsToDisk& leads) {
  if (disk.vhdx_data_write.empty() || !vhdx::read_current_header(child)) return false;
  const vhdx::Metadata m = vhdx::read_metadata(child, vhdx::read_regions(child).metadata);
  if (!m.has_parent) return false;
  // The linkage says which disk the child was made from, the locator where it is.
  const auto is_disk = [&](const std::string& text) {
    const auto guid = vhdx::parse_guid(text);
    return guid && std::string_view(guid->data(), guid->size()) == disk.vhdx_data_write;
  };
  if (!is_disk(m.parent.linkage) && !is_disk(m.parent.linkage2)) return false;
  return any_leads(vhdx::parent_names(m.parent), leads);
}

bool builds_on(BlockDevice& child, std::span<const char> head, const DiskIdentity& disk,
               const LeadsToDisk& leads) {
  try {
    switch (detect_container(head, {})) {
      case ContainerKind::kQcow2:
        return qcow2_builds_on(child, head, leads);
      case ContainerKind::kDynamicVhd:
        return vhd_builds_on(child, head, disk, leads);
      case ContainerKind::kVdi:
        return vdi_builds_on(head, disk);
      case ContainerKind::kVmdkSparse:
      case ContainerKind::kVmdkDescriptor:
        return vmdk_builds_on(child, head, disk, leads);
      case ContainerKind::kVhdx:
        return vhdx_builds_on(child, disk, leads);
      default:
        return false;
    }
  } catch (const RunTimeError&) {
    return false;  // a header that leads out of its file names nothing
  }
}

}  // namespace bootduet::disk::container
