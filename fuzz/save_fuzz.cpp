// The save as the program makes it, on a disk image of any content (raw, VHD, VDI, VMDK, qcow2):
// the image is loaded as the program loads it (opened for reading, the volume found, AUTOEXEC.BAT
// and CONFIG.SYS read), then one or both files are saved as the program saves them, one after
// the other (opened for writing, planned, committed), and the first save that fails ends it.
// Each save must either refuse before its first write, leaving every byte of every file as it
// was, or succeed and leave the saved files reading back exactly, the image opening again (for
// writing too), and every guest sector but those a save may change (the files' old and new
// clusters, their directories, the FATs and FSInfo) as it was. A save that fails after it
// wrote must leave what a crash there would: a disk that still reads, each file wholly old or new.
//
// Input: two selector bytes, then the image. Byte 0: bit 0 saves AUTOEXEC.BAT, bit 1 CONFIG.SYS
// (neither: both), bit 2 looks for them in FDOS rather than the root, bits 3-4 the partition, bit
// 5 a 4-byte length that splits the rest into the image and the file every name it holds opens
// (else that file is the image again). Byte 1: bits 0-1 and 2-3 the new contents' sizes, bits 4-7
// the write (counted over the whole run) that fails as a full disk would, with all after it (0:
// none).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/container.h"
#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/volume.h"
#include "disk/fat/volume_location.h"
#include "errors/run_time_error.h"
#include "fuzz/container_fuzz.h"
#include "host/byte_order.h"

namespace {

namespace container = bootduet::disk::container;
namespace fat = bootduet::disk::fat;
namespace err = bootduet::err;
using bootduet::RunTimeError;
using container::BlockDevice;

// Bounds that keep one input fast: the guest disk is read whole before and after the saves (the
// smallest FAT32 volume, 33 MB, is the largest), a file the image grows stays small, and the two
// files are read whole.
constexpr std::uint64_t kMostGuestBytes = 36 << 20;
constexpr std::uint64_t kMostFileBytes = 16 << 20;
constexpr std::uint32_t kMostBootFileBytes = 64 * 1024;
constexpr std::size_t kMostParts = 4;
constexpr std::uint64_t kBlock = 512;  // the unit the guest disk is compared in
constexpr std::array<std::size_t, 4> kContentSizes = {2, 600, 3000, 7000};
constexpr fat::DosTimestamp kStamp{(45 << 9) | (1 << 5) | 4, (8 << 11) | (30 << 5)};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "save property broken: %s\n", what);
  std::abort();
}

// Every write made to the image's files over the whole run: the count tells whether a save
// wrote, and from the write numbered `fail_at` on every write fails as on a full disk.
struct WriteLog {
  int attempted = 0;
  int fail_at = 0;  // 0: none fails
  bool failing() const { return fail_at != 0 && attempted >= fail_at; }
};

// A file of the image whose bytes outlive its openings, as a file's do. Opened with no log it is
// opened for reading, and a write is a finding.
class StoredFile final : public BlockDevice {
 public:
  StoredFile(std::string& bytes, WriteLog* log) : bytes_(bytes), log_(log) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      throw RunTimeError(err::kDeviceIoError);
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    if (log_ == nullptr) fail("a file opened for reading was written");
    ++log_->attempted;
    if (log_->failing()) throw RunTimeError(err::kDiskFull);
    if (offset > kMostFileBytes || bytes.size() > kMostFileBytes - offset) {
      throw RunTimeError(err::kDiskFull);
    }
    if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size());
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  }
  void flush() override {
    if (log_ != nullptr && log_->failing()) throw RunTimeError(err::kDeviceIoError);
  }

 private:
  std::string& bytes_;
  WriteLog* log_;
};

// A parent or a backing file: only ever read.
class ReadOnlyFile final : public BlockDevice {
 public:
  explicit ReadOnlyFile(std::unique_ptr<BlockDevice> file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_->size(); }
  void read(std::uint64_t offset, std::span<char> out) override { file_->read(offset, out); }
  void write(std::uint64_t /*offset*/, std::span<const char> /*bytes*/) override {
    fail("a parent or backing file was written");
  }
  void flush() override {}

 private:
  std::unique_ptr<BlockDevice> file_;
};

// The image's files: the image, and the parts it names (VMDK extents) as they stand now, each
// first holding what every name opens.
struct ImageFiles {
  struct Part {
    std::string bytes;
    ino_t inode = 0;
  };
  std::string image;
  std::string named;
  std::map<std::string, Part> parts;

  // Whether the files hold what `then` held, parts named since holding what a name opens.
  bool same_as(const ImageFiles& then) const {
    if (image != then.image) return false;
    for (const auto& [name, part] : parts) {
      const auto it = then.parts.find(name);
      if (part.bytes != (it == then.parts.end() ? named : it->second.bytes)) return false;
    }
    return true;
  }
};

// Parents and backing files come from memory as for the reader fuzzers; parts are the stored
// ones, written with the image.
class StoredOpener final : public container::FileOpener {
 public:
  StoredOpener(ImageFiles& files, WriteLog* log)
      : files_(files), log_(log), parents_(files.named) {}

  Opened open_parent(const std::string& name) const override {
    Opened opened = parents_.open_parent(name);
    opened.file = std::make_unique<ReadOnlyFile>(std::move(opened.file));
    return opened;
  }
  Opened open_part(const std::string& name, bool writable) const override {
    auto it = files_.parts.find(name);
    if (it == files_.parts.end()) {
      if (files_.parts.size() >= kMostParts) throw RunTimeError(err::kFileNotFound);
      const auto inode = static_cast<ino_t>(1000 + files_.parts.size());
      it = files_.parts.emplace(name, ImageFiles::Part{files_.named, inode}).first;
    }
    Opened opened;
    opened.file = std::make_unique<StoredFile>(it->second.bytes, writable ? log_ : nullptr);
    opened.status.st_ino = it->second.inode;
    return opened;
  }

 private:
  ImageFiles& files_;
  WriteLog* log_;
  bootduet::fuzz::MemoryOpener parents_;
};

// The image's guest disk, for writing when `log` records the writes.
std::unique_ptr<BlockDevice> open_image(ImageFiles& files, WriteLog* log) {
  const StoredOpener opener(files, log);
  return container::open_container_on(std::make_unique<StoredFile>(files.image, log), opener,
                                      log != nullptr);
}

// The whole guest disk, with which of its blocks could be read.
struct GuestPicture {
  std::string bytes;
  std::vector<bool> readable;
};

GuestPicture picture_of(BlockDevice& disk) {
  GuestPicture picture;
  const std::uint64_t size = disk.size();
  picture.bytes.assign(static_cast<std::size_t>(size), '\0');
  picture.readable.assign(static_cast<std::size_t>((size + kBlock - 1) / kBlock), true);
  constexpr std::uint64_t kChunk = 64 * 1024;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    const std::uint64_t n = std::min(kChunk, size - at);
    try {
      disk.read(at, std::span(picture.bytes.data() + at, n));
      continue;
    } catch (const RunTimeError&) {
    }
    for (std::uint64_t block = at; block < at + n; block += kBlock) {
      try {
        disk.read(block, std::span(picture.bytes.data() + block, std::min(kBlock, size - block)));
      } catch (const RunTimeError&) {
        picture.readable[block / kBlock] = false;
      }
    }
  }
  return picture;
}

// The guest blocks that the saves may change.
class Allowance {
 public:
  Allowance(std::uint64_t guest_size, std::uint64_t volume_start)
      : volume_start_(volume_start), blocks_((guest_size + kBlock - 1) / kBlock, false) {}
  // Bytes of the volume, counted from its start.
  void allow(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    const std::uint64_t first = (volume_start_ + offset) / kBlock;
    const std::uint64_t end = (volume_start_ + offset + length + kBlock - 1) / kBlock;
    for (std::uint64_t b = first; b < end && b < blocks_.size(); ++b) blocks_[b] = true;
  }
  // A cluster's bytes, and its FAT entry.
  void allow_cluster(const fat::Volume& volume, std::uint32_t cluster) {
    allow(volume.cluster_offset(cluster), volume.geometry().cluster_bytes());
    clusters_.insert(cluster);
  }
  bool allows(std::size_t block) const { return blocks_[block]; }
  bool allows_entry_of(std::uint32_t cluster) const { return clusters_.contains(cluster); }

 private:
  std::uint64_t volume_start_;
  std::vector<bool> blocks_;
  std::set<std::uint32_t> clusters_;
};

// Up to `most` clusters of the chain from `first`, as far as it can be followed.
std::vector<std::uint32_t> chain_of(fat::Volume& volume, std::uint32_t first, std::uint64_t most) {
  std::vector<std::uint32_t> chain;
  if (!volume.is_data_cluster(first)) return chain;
  try {
    for (fat::ChainWalk walk(volume, first); walk.cluster() != 0 && chain.size() < most;
         walk.advance()) {
      chain.push_back(walk.cluster());
    }
  } catch (const RunTimeError&) {
  }
  return chain;
}

// What a save of the file at `path` may change in `volume` (before the saves or after them):
// the FATs and FSInfo, the directory that holds the file, and the file's chain.
void allow_file(Allowance& allowance, fat::Volume& volume, const std::vector<std::string>& path) {
  const fat::Geometry& g = volume.geometry();
  allowance.allow(std::uint64_t{g.reserved_sectors} * g.bytes_per_sector,
                  std::uint64_t{g.fat_count} * g.fat_sectors * g.bytes_per_sector);
  if (g.fsinfo_sector != 0) {
    allowance.allow(std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector, g.bytes_per_sector);
  }
  try {
    const fat::Lookup found = fat::look_up(volume, path);
    if (found.parent.first_cluster == 0) {
      allowance.allow(std::uint64_t{g.root_sector} * g.bytes_per_sector,
                      std::uint64_t{g.root_sectors()} * g.bytes_per_sector);
    }
    const std::uint64_t most_slots = fat::kMostSlots * fat::kSlotBytes / g.cluster_bytes() + 1;
    for (const std::uint32_t cluster : chain_of(volume, found.parent.first_cluster, most_slots)) {
      allowance.allow_cluster(volume, cluster);
    }
    if (!found.entry) return;
    for (const std::uint32_t cluster : chain_of(volume, found.entry->first_cluster,
                                                fat::most_clusters_of(volume, found.entry->size))) {
      allowance.allow_cluster(volume, cluster);
    }
  } catch (const RunTimeError&) {
  }
}

// The slots of the directory that holds `path`, by offset, up to the one that ends it.
std::map<std::uint64_t, std::string> slots_before_end(fat::Volume& volume,
                                                      const std::vector<std::string>& path) {
  std::map<std::uint64_t, std::string> slots;
  try {
    fat::for_each_slot(volume, fat::look_up(volume, path).parent,
                       [&](std::uint64_t offset, const char* slot) {
                         if (fat::slot_kind(slot) == fat::SlotKind::kEnd) return false;
                         slots.emplace(offset, std::string(slot, fat::kSlotBytes));
                         return true;
                       });
  } catch (const RunTimeError&) {
  }
  return slots;
}

// The offset of the entry of the file at `path`, if it has one.
std::optional<std::uint64_t> entry_offset(fat::Volume& volume,
                                          const std::vector<std::string>& path) {
  try {
    if (const auto entry = fat::look_up(volume, path).entry) return entry->offset;
  } catch (const RunTimeError&) {
  }
  return std::nullopt;
}

// The file at `path` read whole as the program reads it; none when there is no such entry.
// Raises what the program's read raises, and 61 for a file larger than the bound.
std::optional<std::string> read_whole(fat::Volume& volume, const std::vector<std::string>& path) {
  const fat::Lookup found = fat::look_up(volume, path);
  if (!found.entry) return std::nullopt;
  if (found.entry->is_directory()) throw RunTimeError(err::kPathFileAccessError);
  if (found.entry->size > kMostBootFileBytes) throw RunTimeError(err::kDiskFull);
  fat::FileReader reader(volume, *found.entry);
  std::string text(found.entry->size, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t n = reader.read(std::span(text.data() + done, text.size() - done));
    if (n == 0) break;
    done += n;
  }
  text.resize(done);
  return text;
}

// New content that tells the files and their old contents apart.
std::string content_for(const std::string& name, std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "REM " + name + " line " + std::to_string(line) + "\r\n";
  }
  text.resize(size - 2);
  return text + "\r\n";
}

enum class Outcome { kNotSaved, kRefused, kSaved, kFailedAfterWriting };

struct BootFile {
  std::vector<std::string> path;
  bool chosen = false;
  std::string content;
  std::optional<std::string> old;  // none: no such file at the load
  Outcome outcome = Outcome::kNotSaved;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t pick = data[0];
  const std::uint8_t contents = data[1];
  const int partition = (pick >> 3) & 0x03;
  ImageFiles files;
  files.image.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  files.named = files.image;
  if ((pick & 0x20) != 0) {
    if (files.image.size() < 4) return 0;
    const std::string rest = files.image.substr(4);
    const std::size_t length = bootduet::host::load_le(files.image.data()) % (rest.size() + 1);
    files.image = rest.substr(0, length);
    files.named = rest.substr(length);
  }
  const bool both = (pick & 0x03) == 0;
  std::array<BootFile, 2> boot;
  const std::string directory = (pick & 0x04) != 0 ? "FDOS" : "";
  const std::array<std::string, 2> names = {"AUTOEXEC.BAT", "CONFIG.SYS"};
  for (std::size_t i = 0; i < 2; ++i) {
    boot[i].path = directory.empty() ? std::vector{names[i]} : std::vector{directory, names[i]};
    boot[i].chosen = both || (pick & (1 << i)) != 0;
    boot[i].content = content_for(names[i], kContentSizes[(contents >> (2 * i)) & 0x03]);
  }

  // The load, from a copy of the files that the saves leave alone. A file missing from the image
  // may be created by the save, as when it was deleted after the load.
  ImageFiles original = files;
  std::unique_ptr<BlockDevice> loaded;
  std::optional<fat::Volume> before;
  std::uint64_t volume_start = 0;
  try {
    loaded = open_image(original, nullptr);
    if (loaded->size() > kMostGuestBytes) return 0;
    const fat::LocatedVolume located = fat::locate_volume(*loaded, partition);
    volume_start = located.extent.offset;
    before.emplace(*loaded, located);
    for (BootFile& file : boot) file.old = read_whole(*before, file.path);
  } catch (const RunTimeError&) {
    return 0;
  }
  const GuestPicture then = picture_of(*loaded);

  // The saves, AUTOEXEC.BAT first; the first that fails ends them.
  WriteLog log;
  log.fail_at = contents >> 4;
  bool wrote = false;
  for (BootFile& file : boot) {
    if (!file.chosen) continue;
    const ImageFiles unsaved = files;
    const int writes = log.attempted;
    const int error = bootduet::test_support::error_of([&] {
      const auto disk = open_image(files, &log);
      fat::Volume volume(*disk, fat::locate_volume(*disk, partition));
      const fat::SavePlan plan = fat::plan_save(volume, file.path);
      fat::commit_save(volume, plan, file.content, kStamp);
    });
    if (error == 0) {
      file.outcome = Outcome::kSaved;
      wrote = true;
      continue;
    }
    if (log.attempted == writes) {
      file.outcome = Outcome::kRefused;
      if (!files.same_as(unsaved)) fail("a save that refused before writing changed the image");
    } else {
      file.outcome = Outcome::kFailedAfterWriting;
      wrote = true;
    }
    break;
  }
  if (!wrote) {
    if (!files.same_as(original)) fail("saves that wrote nothing changed the image");
    return 0;
  }

  // The image as the next load finds it.
  std::unique_ptr<BlockDevice> reopened;
  std::optional<fat::Volume> after;
  try {
    reopened = open_image(files, nullptr);
    after.emplace(*reopened, fat::locate_volume(*reopened, partition));
  } catch (const RunTimeError&) {
    fail("the image or its volume no longer opens after a save");
  }
  bool broken = false;
  for (BootFile& file : boot) {
    std::optional<std::string> now;
    if (bootduet::test_support::error_of([&] { now = read_whole(*after, file.path); }) != 0) {
      fail("a file no longer reads after a save");
    }
    const bool is_new = now == file.content;
    const bool is_old = now == file.old;
    switch (file.outcome) {
      case Outcome::kSaved:
        if (!is_new) fail("a saved file does not read back as saved");
        break;
      case Outcome::kFailedAfterWriting:
        broken = true;
        if (!is_new && !is_old) fail("a failed save left a file neither old nor new");
        break;
      default:
        if (!is_old) fail("a file that was not saved changed");
    }
  }

  // Every guest block the saves had no business with is as it was.
  if (reopened->size() != then.bytes.size()) fail("the guest disk changed its size");
  const GuestPicture now = picture_of(*reopened);
  Allowance allowance(then.bytes.size(), volume_start);
  for (const BootFile& file : boot) {
    if (file.outcome == Outcome::kNotSaved || file.outcome == Outcome::kRefused) continue;
    allow_file(allowance, *before, file.path);
    allow_file(allowance, *after, file.path);
  }
  if (broken) {
    // A save cut short may have written any cluster that was free.
    try {
      for (std::uint32_t c = 2; c <= before->geometry().last_cluster(); ++c) {
        if (before->entry(c) == 0) allowance.allow_cluster(*before, c);
      }
    } catch (const RunTimeError&) {
    }
  }
  for (std::size_t block = 0; block < then.readable.size(); ++block) {
    if (allowance.allows(block) || !then.readable[block]) continue;
    if (!now.readable[block]) fail("a guest sector that read before the saves no longer reads");
    const std::size_t at = block * kBlock;
    const std::size_t n = std::min<std::size_t>(kBlock, then.bytes.size() - at);
    if (then.bytes.compare(at, n, now.bytes, at, n) != 0) {
      std::fprintf(stderr, "guest block %zu changed\n", block);
      fail("a guest sector that no save may change changed");
    }
  }

  // The directories the saves wrote in: every slot in use before, but the files' own entries,
  // is as it was.
  std::set<std::uint64_t> own;
  for (const BootFile& file : boot) {
    if (file.outcome == Outcome::kNotSaved || file.outcome == Outcome::kRefused) continue;
    for (fat::Volume* volume : {&*before, &*after}) {
      if (const auto offset = entry_offset(*volume, file.path)) own.insert(*offset);
    }
  }
  for (const BootFile& file : boot) {
    if (file.outcome == Outcome::kNotSaved || file.outcome == Outcome::kRefused) continue;
    const std::map<std::uint64_t, std::string> later = slots_before_end(*after, file.path);
    for (const auto& [offset, slot] : slots_before_end(*before, file.path)) {
      if (fat::slot_kind(slot.data()) == fat::SlotKind::kDeleted || own.contains(offset)) continue;
      const auto it = later.find(offset);
      if (it == later.end() || it->second != slot) {
        fail("a directory slot that no save named changed");
      }
    }
  }
  // The FAT entries of every cluster that no save took or freed are as they were.
  if (before->geometry().last_cluster() == after->geometry().last_cluster()) {
    for (std::uint32_t c = 2; c <= before->geometry().last_cluster(); ++c) {
      if (allowance.allows_entry_of(c)) continue;
      std::uint32_t then_entry = 0;
      std::uint32_t now_entry = 0;
      if (bootduet::test_support::error_of([&] {
            then_entry = before->entry(c);
            now_entry = after->entry(c);
          }) != 0) {
        break;
      }
      if (then_entry != now_entry) fail("the FAT entry of a cluster that no save named changed");
    }
  }

  // A save that succeeded leaves an image that the next save can open too.
  if (!broken && bootduet::test_support::error_of([&] {
                   WriteLog spare;
                   (void)open_image(files, &spare);
                 }) != 0) {
    fail("the image no longer opens for writing after a save");
  }
  return 0;
}
