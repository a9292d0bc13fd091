// Snapshot chains of any content: a differencing VDI with its parents and the machine's .vbox
// file, or a delta VMDK with its parents and extents, all cut from one input (chain_files.h).
// The first byte says whether to write too, which format it is and how much of the disk the
// reader is handed as its head. Parents must never be written, and a write that reported success
// must read back.
#include "disk/container/vdi_device.h"
#include "disk/container/vmdk_disk.h"
#include "fuzz/chain_files.h"
#include "fuzz/container_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool write = (data[0] & 1) != 0;
  const bool vmdk = (data[0] & 2) != 0;
  static const std::vector<std::string> kVdiNames = {"disk.vdi", "base.vdi", "middle.vdi",
                                                     "VM.vbox"};
  static const std::vector<std::string> kVmdkNames = {"disk.vmdk", "base.vmdk", "disk-s001.vmdk",
                                                      "base-s001.vmdk"};
  const std::vector<bootduet::fuzz::ChainFile> files =
      bootduet::fuzz::chain_files(std::span(data + 1, size - 1), vmdk ? kVmdkNames : kVdiNames);
  if (files.empty()) return 0;
  const bootduet::fuzz::ChainOpener beside(files);
  const std::string& bytes = files[0].bytes;
  try {
    const auto disk = bootduet::fuzz::open_alike(
        [&](std::span<const char> head) -> std::unique_ptr<bootduet::disk::container::BlockDevice> {
          namespace container = bootduet::disk::container;
          auto file = std::make_unique<container::MemoryDevice>(bytes);
          if (vmdk) return container::open_vmdk(std::move(file), beside, write, head);
          return std::make_unique<container::VdiDevice>(std::move(file), write, head,
                                                        container::VdiChain{&beside, write, {}});
        },
        bootduet::fuzz::head_of(bytes, data[0] >> 2));
    if (disk) bootduet::fuzz::exercise(*disk, write);
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
