// The FAT volume reader on any image: finding the volume, looking a path up and reading the
// file must end in bytes or a run-time error, in bounded time and memory, never outside the
// image. The first byte picks the partition, the path, and whether the file is then saved with
// new content too (the save must be as safe on a broken image); the rest is the image.
// A save that reports success must lose nothing: the saved file reads back exactly, and every
// other file of the volume that could be read before reads back as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/volume.h"
#include "disk/fat/volume_location.h"
#include "errors/run_time_error.h"

namespace {

using namespace bootduet::disk::fat;
using bootduet::disk::container::MemoryDevice;

const std::array<std::vector<std::string>, 4> kPaths = {{
    {"AUTOEXEC.BAT"},
    {"fdos", "config.sys"},
    {"Mixed Case Dir", "Long Name File.txt"},
    {"A", "B", "C", "D.TXT"},
}};

// Bounds that keep one input fast: a file is compared by its first bytes, and a volume by its
// first files and directories.
constexpr int kMostReadBlocks = 64;
constexpr std::size_t kMostFiles = 64;
constexpr std::size_t kMostDirectories = 32;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "volume property broken: %s\n", what);
  std::abort();
}

std::string read_prefix(Volume& volume, const DirEntry& entry) {
  FileReader reader(volume, entry);
  std::array<char, 4096> buffer{};
  std::string text;
  // A file may claim 4 GB of an image's few clusters; a read of a bounded prefix is enough.
  for (int i = 0; i < kMostReadBlocks; ++i) {
    const std::size_t n = reader.read(buffer);
    if (n == 0) break;
    text.append(buffer.data(), n);
  }
  return text;
}

// The files of the volume that read without an error, by the offset of their entry's slot,
// with what they read. Directories that cannot be read are passed by.
std::map<std::uint64_t, std::string> readable_files(Volume& volume) {
  std::map<std::uint64_t, std::string> files;
  std::vector<DirectoryRef> pending = {root_directory(volume)};
  std::vector<std::uint32_t> seen;
  while (!pending.empty() && seen.size() < kMostDirectories) {
    const DirectoryRef directory = pending.back();
    pending.pop_back();
    seen.push_back(directory.first_cluster);
    std::vector<DirEntry> entries;
    try {
      for_each_slot(volume, directory, [&](std::uint64_t offset, const char* slot) {
        const SlotKind kind = slot_kind(slot);
        if (kind == SlotKind::kEnd) return false;
        if (kind == SlotKind::kEntry && !is_dot_entry(slot)) {
          entries.push_back(entry_in_slot(volume, offset, slot));
        }
        return entries.size() < kMostFiles;
      });
    } catch (const bootduet::RunTimeError&) {
    }
    for (const DirEntry& entry : entries) {
      if (entry.is_directory()) {
        const DirectoryRef sub = directory_of(volume, entry);
        bool known = false;
        for (const std::uint32_t cluster : seen) known = known || cluster == sub.first_cluster;
        if (!known) pending.push_back(sub);
        continue;
      }
      if (files.size() >= kMostFiles) continue;
      try {
        files.emplace(entry.offset, read_prefix(volume, entry));
      } catch (const bootduet::RunTimeError&) {
      }
    }
  }
  return files;
}

// The entry in the slot at `offset` now, read from the volume.
DirEntry entry_at(Volume& volume, std::uint64_t offset) {
  std::array<char, kSlotBytes> slot{};
  volume.read(offset, slot);
  if (slot_kind(slot.data()) != SlotKind::kEntry) fail("a file's entry is gone after a save");
  return entry_in_slot(volume, offset, slot.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int partition = data[0] & 0x07;  // 0 is the default; 1-7 name partitions
  const auto& path = kPaths[(data[0] >> 3) & 0x03];
  const bool saved = (data[0] & 0x80) != 0;
  MemoryDevice device(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    Volume volume(device, locate_volume(device, partition));
    const std::string content(3000, 'n');
    std::map<std::uint64_t, std::string> before;
    if (saved) {
      before = readable_files(volume);
      try {
        // The file itself is what the save changes.
        if (const auto old = look_up(volume, path).entry) before.erase(old->offset);
      } catch (const bootduet::RunTimeError&) {
      }
      save_file(volume, path, content, {});
    }
    // Read back as a new opening of the image would: from the bytes, nothing from a cache.
    Volume after(device, locate_volume(device, partition));
    const auto found = look_up(after, path);
    if (!found.entry || found.entry->is_directory()) {
      if (saved) fail("a save that says it succeeded left no file");
      return 0;
    }
    const std::string text = read_prefix(after, *found.entry);
    // Whatever else is broken in the image, a save that succeeded reads back exactly.
    if (saved && text != content) fail("the saved file does not read back");
    for (const auto& [offset, bytes] : before) {
      std::string now;
      try {
        now = read_prefix(after, entry_at(after, offset));
      } catch (const bootduet::RunTimeError&) {
        fail("a file that read before the save no longer reads");
      }
      if (now != bytes) fail("a file that the save did not name changed");
    }
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
