#include "disk/container/vmdk_disk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/container/container_errors.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/vmdk_descriptor.h"
#include "disk/container/vmdk_sparse.h"
#include "disk/container/window_device.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"
#include "host/claims.h"

namespace bootduet::disk::container {

using host::fits;

namespace {

constexpr std::uint64_t kLargestDescriptor = 1 << 20;
constexpr std::uint64_t kLargestDisk = std::uint64_t{1} << 42;
constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

// A run of zeros: a ZERO extent, read only.
class ZeroDevice final : public BlockDevice {
 public:
  explicit ZeroDevice(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t, std::span<char> out) override {
    std::fill(out.begin(), out.end(), '\0');
  }
  void write(std::uint64_t, std::span<const char>) override { unsupported(); }
  void flush() override {}

 private:
  std::uint64_t size_;
};

// Gives the disk a new CID, in place of the old one's eight digits.
using CidStamp = std::function<void(std::string_view cid)>;

// The extents one after another, and the parent a delta's sparse extents read from.
class ExtentsDevice final : public BlockDevice {
 public:
  // The descriptor stays open as long as its extents: the claim on it is the claim on the disk.
  explicit ExtentsDevice(std::unique_ptr<BlockDevice> descriptor)
      : descriptor_(std::move(descriptor)) {}
  // `sparse` is the extent's sparse device when it is one, to be given the parent.
  void add(std::unique_ptr<BlockDevice> extent, VmdkSparseDevice* sparse) {
    if (sparse != nullptr) sparse_.emplace_back(sparse, size_);
    starts_.push_back(size_);
    size_ += extent->size();
    extents_.push_back(std::move(extent));
  }
  void set_parent(std::unique_ptr<BlockDevice> parent) {
    parent_ = std::move(parent);
    for (const auto& [sparse, start] : sparse_) sparse->set_parent(parent_.get(), start);
  }
  // Called with a new CID before the first write reaches an extent.
  void set_cid_stamp(CidStamp stamp, std::uint32_t old_cid, std::size_t digits) {
    stamp_ = std::move(stamp);
    old_cid_ = old_cid;
    cid_digits_ = digits;
  }
  BlockDevice& descriptor() { return *descriptor_; }

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override {
    if (!fits(offset, out.size(), size_)) damaged();
    for_each_unit(offset, out, starts_, size_,
                  [&](std::uint64_t extent, std::uint64_t from, std::span<char> part) {
                    extents_[extent]->read(from, part);
                  });
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    if (!fits(offset, bytes.size(), size_)) damaged();
    if (stamp_) stamp_new_cid();
    for_each_unit(offset, bytes, starts_, size_,
                  [&](std::uint64_t extent, std::uint64_t from, std::span<const char> part) {
                    extents_[extent]->write(from, part);
                  });
  }
  void flush() override {
    for (auto& extent : extents_) extent->flush();
  }

 private:
  // Once a session, before any grain changes: a crash after it leaves a disk that says it
  // changed, never one that changed without saying so. The new CID has as many digits as the
  // old, so that it takes the old one's place and nothing else in the text moves.
  void stamp_new_cid() {
    std::random_device random;
    const std::size_t digits = cid_digits_;
    const std::uint32_t lowest = digits == 1 ? 0 : std::uint32_t{1} << (4 * (digits - 1));
    const std::uint64_t span = (std::uint64_t{1} << (4 * digits)) - lowest;
    std::uint32_t cid = 0;
    do {
      cid = lowest + static_cast<std::uint32_t>(random() % span);
    } while (cid == old_cid_ || cid >= kNoParent - 1);  // ffffffff and fffffffe mean no disk
    std::string text(digits, '0');
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digits; ++i)
      text[i] = kDigits[(cid >> (4 * (digits - 1 - i))) & 15];
    const CidStamp stamp = std::move(stamp_);
    stamp_ = nullptr;
    stamp(text);
  }

  std::unique_ptr<BlockDevice> descriptor_;
  // Before the extents, which read from it: it is destroyed after them.
  std::unique_ptr<BlockDevice> parent_;
  std::uint64_t size_ = 0;
  std::vector<std::uint64_t> starts_;
  std::vector<std::unique_ptr<BlockDevice>> extents_;
  std::vector<std::pair<VmdkSparseDevice*, std::uint64_t>> sparse_;
  CidStamp stamp_;
  std::uint32_t old_cid_ = 0;
  std::size_t cid_digits_ = 8;
};

// Where the chain of parents has been: how deep, and which files (device and inode).
struct Chain {
  bool saving = false;
  int depth = 0;
  std::set<std::pair<dev_t, ino_t>> files;
};

struct OpenedDisk {
  std::unique_ptr<ExtentsDevice> disk;
  std::string text;  // its descriptor
};

OpenedDisk open_disk(std::unique_ptr<BlockDevice> file, const FileOpener& beside, bool writable,
                     std::span<const char> head, Chain& chain);

// The descriptor file's text, up to the NULs a writer may pad it with.
std::string descriptor_text(BlockDevice& file, std::span<const char> head) {
  const std::uint64_t size = file.size();
  if (size > kLargestDescriptor) damaged();
  std::string text;
  if (size <= head.size()) {
    text.assign(head.data(), static_cast<std::size_t>(size));
  } else {
    text.assign(static_cast<std::size_t>(size), '\0');
    file.read(0, text);
  }
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

std::unique_ptr<ExtentsDevice> open_extents(std::unique_ptr<BlockDevice> file,
                                            const std::string& text, const FileOpener& beside,
                                            bool writable, Chain& chain) {
  auto disk = std::make_unique<ExtentsDevice>(std::move(file));
  std::set<std::pair<dev_t, ino_t>> files;
  for (const VmdkExtent& extent : parse_vmdk_descriptor(text)) {
    if (extent.sectors == 0 || extent.sectors > kLargestDisk / 512 ||
        disk->size() + extent.sectors * 512 > kLargestDisk) {
      damaged();
    }
    const std::uint64_t bytes = extent.sectors * 512;
    if (extent.type == "ZERO") {
      disk->add(std::make_unique<ZeroDevice>(bytes), nullptr);
      continue;
    }
    if (extent.type != "FLAT" && extent.type != "SPARSE") {  // VMFS and the like
      unsupported("a VMDK extent of type " + extent.type +
                  ", which this program does not read; make a copy with: qemu-img convert -O "
                  "vmdk -o subformat=monolithicSparse IMAGE COPY.vmdk");
    }
    if (extent.access == "NOACCESS" || (writable && extent.access != "RW")) unsupported();
    FileOpener::Opened opened = beside.open_part(extent.file, writable);
    // A parent's extent a save reads from must not change under it either.
    if (chain.saving && !writable && opened.fd >= 0) host::refuse_if_written_elsewhere(opened.fd);
    // One file named twice would be two stretches of the disk sharing their bytes; an extent
    // that is also a file of another disk of the chain, a disk reading what it writes.
    const std::pair<dev_t, ino_t> identity(opened.status.st_dev, opened.status.st_ino);
    if (!files.insert(identity).second) damaged();
    if (!chain.files.insert(identity).second) {
      unsupported("the delta VMDK's chain of parents comes back to \"" + extent.file +
                  "\", a file of a disk above it: a loop, which no machine makes; open the disk "
                  "VMware shows as current");
    }
    std::unique_ptr<BlockDevice> inner;
    std::uint64_t offset = 0;
    VmdkSparseDevice* sparse_extent = nullptr;
    if (extent.type == "FLAT") {
      offset = extent.offset * 512;
      if (extent.offset > kLargestDisk / 512 || !fits(offset, bytes, opened.file->size()))
        damaged();
      inner = std::move(opened.file);
    } else {
      auto sparse = std::make_unique<VmdkSparseDevice>(std::move(opened.file), writable);
      if (sparse->size() < bytes) damaged();
      sparse_extent = sparse.get();
      inner = std::move(sparse);
    }
    disk->add(std::make_unique<WindowDevice>(std::move(inner), offset, bytes), sparse_extent);
  }
  return disk;
}

// The file a delta's parentFileNameHint names: as written, relative to the child's folder or
// absolute as the format allows (only read); else, for a hint another host wrote (a Windows
// path), its last component beside the child.
FileOpener::Opened open_hint(const FileOpener& beside, const std::string& hint) {
  try {
    return beside.open_parent(hint);
  } catch (const RunTimeError&) {
    const std::size_t separator = hint.find_last_of("/\\");
    if (separator == std::string::npos || separator + 1 == hint.size()) {
      unsupported("the delta VMDK's parent \"" + hint +
                  "\" (its parentFileNameHint) was not found beside it; put the parent there");
    }
  }
  const std::string last = hint.substr(hint.find_last_of("/\\") + 1);
  try {
    return beside.open_parent(last);
  } catch (const RunTimeError&) {
    unsupported("the delta VMDK's parent \"" + hint +
                "\" (its parentFileNameHint) was not found, "
                "nor \"" +
                last + "\" beside it; put the parent there");
  }
}

// The parent `text` names, checked to be the disk the delta was made over.
std::unique_ptr<BlockDevice> open_parent_disk(const std::string& text, std::uint32_t parent_cid,
                                              const FileOpener& beside, Chain& chain) {
  if (chain.depth >= kDeepestVmdkChain) {
    unsupported("the delta VMDK's chain of parents is more than " +
                std::to_string(kDeepestVmdkChain) + " disks deep; consolidate its snapshots first");
  }
  const std::optional<VmdkSetting> hint = vmdk_setting(text, "parentFileNameHint");
  if (!hint || hint->value.empty()) {
    unsupported("the delta VMDK names no parentFileNameHint: its parent cannot be found");
  }
  FileOpener::Opened opened = open_hint(beside, hint->value);
  if (!chain.files.emplace(opened.status.st_dev, opened.status.st_ino).second) {
    unsupported("the delta VMDK's chain of parents comes back to \"" + hint->value +
                "\": a loop, which no machine makes; open the disk VMware shows as current");
  }
  if (chain.saving && opened.fd >= 0) host::refuse_if_written_elsewhere(opened.fd);
  ++chain.depth;
  OpenedDisk parent = open_disk(std::move(opened.file), *opened.beside, false, {}, chain);
  const std::optional<VmdkSetting> cid_setting = vmdk_setting(parent.text, "CID");
  const std::optional<std::uint32_t> cid =
      cid_setting ? vmdk_cid_value(cid_setting->value) : std::nullopt;
  if (cid != parent_cid) {
    char recorded[9];
    std::snprintf(recorded, sizeof recorded, "%08x", parent_cid);
    unsupported("\"" + hint->value + "\", the delta VMDK's parent, has CID " +
                (cid_setting ? cid_setting->value : std::string("(none)")) +
                " where the delta records parentCID " + recorded +
                ": it was changed after the delta was made, and the delta no longer fits it");
  }
  return std::move(parent.disk);
}

// Gives a disk being written its new CID at the first write, where its text holds the CID as
// hexadecimal digits (VMware writes eight, qemu-img as many as the number needs); a CID in
// quotes or a text without one is kept as it is.
template <typename Overwrite>
void stamp_cid_when_written(ExtentsDevice& disk, const std::string& text, Overwrite overwrite) {
  const std::optional<VmdkSetting> cid = vmdk_setting(text, "CID");
  if (!cid || text.compare(cid->at, cid->value.size(), cid->value) != 0) return;
  const std::optional<std::uint32_t> old = vmdk_cid_value(cid->value);
  if (!old) return;
  disk.set_cid_stamp(
      [overwrite, at = cid->at](std::string_view new_cid) { overwrite(at, new_cid); }, *old,
      cid->value.size());
}

OpenedDisk open_disk(std::unique_ptr<BlockDevice> file, const FileOpener& beside, bool writable,
                     std::span<const char> head, Chain& chain) {
  OpenedDisk opened;
  std::array<char, 4> magic{};
  if (head.size() >= magic.size()) {
    std::memcpy(magic.data(), head.data(), magic.size());
  } else if (file->size() >= magic.size()) {
    file->read(0, magic);
  }
  if (probe_vmdk_sparse(magic)) {
    auto sparse = std::make_unique<VmdkSparseDevice>(std::move(file), writable, head);
    VmdkSparseDevice* extent = sparse.get();
    opened.text = sparse->embedded_descriptor();
    opened.disk = std::make_unique<ExtentsDevice>(nullptr);
    opened.disk->add(std::move(sparse), extent);
    if (writable) {
      stamp_cid_when_written(*opened.disk, opened.text,
                             [extent](std::size_t at, std::string_view cid) {
                               extent->overwrite_descriptor(at, cid);
                             });
    }
  } else {
    opened.text = descriptor_text(*file, head);
    if (chain.depth > 0 && opened.text.rfind("# Disk DescriptorFile", 0) != 0) {
      unsupported("the delta VMDK's parent is not a VMDK file; open the disk it belongs to");
    }
    opened.disk = open_extents(std::move(file), opened.text, beside, writable, chain);
    if (writable) {
      BlockDevice* descriptor = &opened.disk->descriptor();
      stamp_cid_when_written(*opened.disk, opened.text,
                             [descriptor](std::size_t at, std::string_view cid) {
                               descriptor->write(at, std::span<const char>(cid.data(), cid.size()));
                               descriptor->flush();
                             });
    }
  }
  if (const std::optional<std::uint32_t> parent_cid = vmdk_parent_cid(opened.text)) {
    opened.disk->set_parent(open_parent_disk(opened.text, *parent_cid, beside, chain));
  }
  return opened;
}

}  // namespace

std::unique_ptr<BlockDevice> open_vmdk(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                       bool writable, std::span<const char> head) {
  Chain chain;
  chain.saving = writable;
  return std::move(open_disk(std::move(file), beside, writable, head, chain).disk);
}

}  // namespace bootduet::disk::container
