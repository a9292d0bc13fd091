#include "disk/container/container.h"

#include <algorithm>
#include <array>

#include "disk/container/file_head.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/qcow2_open.h"
#include "disk/container/vdi_device.h"
#include "disk/container/vhd_dynamic.h"
#include "disk/container/vhdx_device.h"
#include "disk/container/vmdk_descriptor.h"
#include "disk/container/vmdk_disk.h"
#include "disk/container/vmdk_sparse.h"
#include "disk/container/window_device.h"
#include "errors/run_time_error.h"

namespace bootduet::disk::container {

ContainerKind detect_container(std::span<const char> head, std::span<const char> tail) {
  if (probe_qcow2(head)) return ContainerKind::kQcow2;
  if (vhdx::probe(head)) return ContainerKind::kVhdx;
  // A dynamic or differencing VHD keeps a copy of its footer at the start.
  if (probe_vhd_footer(head)) return ContainerKind::kDynamicVhd;
  if (probe_vmdk_sparse(head)) return ContainerKind::kVmdkSparse;
  if (probe_vmdk_descriptor(head)) return ContainerKind::kVmdkDescriptor;
  if (probe_vdi(head)) return ContainerKind::kVdi;
  if (tail.size() == kVhdFooterBytes && probe_vhd_footer(tail)) {
    return vhd_footer_is_fixed(tail) ? ContainerKind::kFixedVhd : ContainerKind::kDynamicVhd;
  }
  return ContainerKind::kRaw;
}

std::unique_ptr<BlockDevice> open_container(std::unique_ptr<FdDevice> file,
                                            const FileOpener& beside, bool writable) {
  return open_container_on(std::move(file), beside, writable);
}

std::unique_ptr<BlockDevice> open_container_on(std::unique_ptr<BlockDevice> file,
                                               const FileOpener& beside, bool writable) {
  const std::uint64_t size = file->size();
  // One read holds the magic numbers and, for most images, the header and tables the container's
  // reader needs next (file_head.h). Only the bytes read are looked at: the rest is not zeroed.
  std::array<char, kImageHeadBytes> head;
  const std::size_t head_length =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kImageHeadBytes));
  file->read(0, std::span(head.data(), head_length));
  const std::span<const char> head_bytes(head.data(), head_length);
  ContainerKind kind = detect_container(head_bytes, {});
  // What its head does not tell may be a fixed VHD: a whole disk followed by its footer, so only
  // a file larger than the footer can be one.
  if (kind == ContainerKind::kRaw && size > kVhdFooterBytes) {
    std::array<char, kVhdFooterBytes> tail{};
    file->read(size - kVhdFooterBytes, tail);
    kind = detect_container(head_bytes, tail);
  }
  switch (kind) {
    case ContainerKind::kRaw:
      return file;
    case ContainerKind::kFixedVhd:
      return std::make_unique<WindowDevice>(std::move(file), 0, size - kVhdFooterBytes);
    case ContainerKind::kDynamicVhd:
      return std::make_unique<VhdDynamicDevice>(std::move(file), ParentSearch{&beside, 0, writable},
                                                writable, head_bytes);
    case ContainerKind::kQcow2:
      return open_qcow2(std::move(file), beside, writable, head_bytes);
    case ContainerKind::kVdi:
      return std::make_unique<VdiDevice>(std::move(file), writable, head_bytes,
                                         VdiChain{&beside, writable, {}});
    case ContainerKind::kVhdx:
      return std::make_unique<VhdxDevice>(std::move(file), VhdxParentSearch{&beside, 0, writable},
                                          writable);
    case ContainerKind::kVmdkSparse:
    case ContainerKind::kVmdkDescriptor:
      return open_vmdk(std::move(file), beside, writable, head_bytes);
    default:
      throw RunTimeError(err::kDiskMediaError);
  }
}

}  // namespace bootduet::disk::container
