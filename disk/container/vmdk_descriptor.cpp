#include "disk/container/vmdk_descriptor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"
#include "disk/container/for_each_unit.h"
#include "disk/container/vmdk_sparse.h"
#include "disk/container/window_device.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::fits;

namespace {

constexpr std::uint64_t kLargestDescriptor = 1 << 20;
// A 2 TB disk in 2 GB extents; no descriptor has more.
constexpr std::size_t kMostExtents = 1025;
constexpr std::uint64_t kLargestDisk = std::uint64_t{1} << 42;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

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

// The extents one after another.
class ExtentsDevice final : public BlockDevice {
 public:
  // The descriptor stays open as long as its extents: the claim on it is the claim on the disk.
  explicit ExtentsDevice(std::unique_ptr<BlockDevice> descriptor)
      : descriptor_(std::move(descriptor)) {}
  void add(std::unique_ptr<BlockDevice> extent) {
    starts_.push_back(size_);
    size_ += extent->size();
    extents_.push_back(std::move(extent));
  }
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
    for_each_unit(offset, bytes, starts_, size_,
                  [&](std::uint64_t extent, std::uint64_t from, std::span<const char> part) {
                    extents_[extent]->write(from, part);
                  });
  }
  void flush() override {
    for (auto& extent : extents_) extent->flush();
  }

 private:
  std::unique_ptr<BlockDevice> descriptor_;
  std::uint64_t size_ = 0;
  std::vector<std::uint64_t> starts_;
  std::vector<std::unique_ptr<BlockDevice>> extents_;
};

}  // namespace

bool probe_vmdk_descriptor(std::span<const char> head) {
  return starts_with_magic(head, "# Disk DescriptorFile");
}

std::vector<VmdkExtent> parse_vmdk_descriptor(const std::string& text) {
  std::vector<VmdkExtent> extents;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    // Every other line is a setting or a comment.
    if (line.rfind("RW ", 0) != 0 && line.rfind("RDONLY ", 0) != 0 &&
        line.rfind("NOACCESS ", 0) != 0) {
      continue;
    }
    VmdkExtent extent;
    const auto space = line.find(' ');
    extent.access = line.substr(0, space);
    std::string rest = trimmed(line.substr(space + 1));
    const auto size_end = rest.find(' ');
    if (size_end == std::string::npos || size_end == 0 || size_end > 15 ||
        rest.find_first_not_of("0123456789") < size_end) {
      damaged();
    }
    extent.sectors = std::stoull(rest.substr(0, size_end));
    rest = trimmed(rest.substr(size_end));
    const auto type_end = rest.find(' ');
    extent.type = rest.substr(0, type_end);
    if (extent.type != "ZERO") {
      if (type_end == std::string::npos) damaged();
      rest = trimmed(rest.substr(type_end));
      if (rest.empty() || rest[0] != '"') damaged();
      const auto close = rest.find('"', 1);
      if (close == std::string::npos || close == 1) damaged();
      extent.file = rest.substr(1, close - 1);
      const std::string offset = trimmed(rest.substr(close + 1));
      if (!offset.empty()) {
        if (offset.size() > 15 || offset.find_first_not_of("0123456789") != std::string::npos) {
          damaged();
        }
        extent.offset = std::stoull(offset);
      }
    }
    extents.push_back(extent);
    if (extents.size() > kMostExtents) damaged();
  }
  if (extents.empty()) damaged();
  return extents;
}

bool vmdk_descriptor_has_parent(const std::string& text) {
  const auto at = text.find("parentCID");
  if (at == std::string::npos) return false;
  const auto equals = text.find('=', at);
  if (equals == std::string::npos) return false;
  const auto end = text.find('\n', equals);
  const std::string value = trimmed(text.substr(equals + 1, end - equals - 1));
  return value != "ffffffff" && value != "FFFFFFFF";
}

std::unique_ptr<BlockDevice> open_vmdk_descriptor(std::unique_ptr<BlockDevice> file,
                                                  const FileOpener& beside, bool writable,
                                                  std::span<const char> head) {
  if (file->size() > kLargestDescriptor) damaged();
  std::string text;
  if (file->size() <= head.size()) {
    text.assign(head.data(), file->size());
  } else {
    text.assign(file->size(), '\0');
    file->read(0, text);
  }
  if (vmdk_descriptor_has_parent(text)) {
    unsupported(
        "a VMDK that builds on a parent disk (parentFileNameHint), which this program "
        "does not follow; make a single disk with: qemu-img convert -O vmdk IMAGE "
        "COPY.vmdk");
  }
  auto disk = std::make_unique<ExtentsDevice>(std::move(file));
  std::set<std::pair<dev_t, ino_t>> files;
  for (const VmdkExtent& extent : parse_vmdk_descriptor(text)) {
    if (extent.sectors == 0 || extent.sectors > kLargestDisk / 512 ||
        disk->size() + extent.sectors * 512 > kLargestDisk) {
      damaged();
    }
    const std::uint64_t bytes = extent.sectors * 512;
    if (extent.type == "ZERO") {
      disk->add(std::make_unique<ZeroDevice>(bytes));
      continue;
    }
    if (extent.type != "FLAT" && extent.type != "SPARSE") {  // VMFS and the like
      unsupported("a VMDK extent of type " + extent.type +
                  ", which this program does not read; make a copy with: qemu-img convert -O "
                  "vmdk -o subformat=monolithicSparse IMAGE COPY.vmdk");
    }
    if (extent.access == "NOACCESS" || (writable && extent.access != "RW")) unsupported();
    FileOpener::Opened opened = beside.open_part(extent.file, writable);
    // One file named twice would be two stretches of the disk sharing their bytes.
    if (!files.emplace(opened.status.st_dev, opened.status.st_ino).second) damaged();
    std::unique_ptr<BlockDevice> inner;
    std::uint64_t offset = 0;
    if (extent.type == "FLAT") {
      offset = extent.offset * 512;
      if (extent.offset > kLargestDisk / 512 || !fits(offset, bytes, opened.file->size()))
        damaged();
      inner = std::move(opened.file);
    } else {
      auto sparse = std::make_unique<VmdkSparseDevice>(std::move(opened.file), writable);
      if (sparse->size() < bytes) damaged();
      inner = std::move(sparse);
    }
    disk->add(std::make_unique<WindowDevice>(std::move(inner), offset, bytes));
  }
  return disk;
}

}  // namespace bootduet::disk::container
