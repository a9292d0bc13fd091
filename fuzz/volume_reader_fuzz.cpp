// The FAT volume reader on any image: finding the volume, looking a path up and reading the
// file must end in bytes or a run-time error, in bounded time and memory, never outside the
// image. The first byte picks the partition, the path, and whether the file is then saved with
// new content too (the save must be as safe on a broken image); the rest is the image.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/container/block_device.h"
#include "dos/fat/directory.h"
#include "dos/fat/file_reader.h"
#include "dos/fat/file_saver.h"
#include "dos/fat/volume.h"
#include "dos/fat/volume_location.h"
#include "errors/run_time_error.h"

namespace {

using bootduet::dos::container::MemoryDevice;
using bootduet::dos::fat::FileReader;

const std::array<std::vector<std::string>, 4> kPaths = {{
    {"AUTOEXEC.BAT"},
    {"fdos", "config.sys"},
    {"Mixed Case Dir", "Long Name File.txt"},
    {"A", "B", "C", "D.TXT"},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int partition = data[0] & 0x07;  // 0 is the default; 1-7 name partitions
  const auto& path = kPaths[(data[0] >> 3) & 0x03];
  MemoryDevice device(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    bootduet::dos::fat::Volume volume(device, bootduet::dos::fat::locate_volume(device, partition));
    const std::string content(3000, 'n');
    const bool saved = (data[0] & 0x80) != 0;
    if (saved) bootduet::dos::fat::save_file(volume, path, content, {});
    const auto found = bootduet::dos::fat::look_up(volume, path);
    if (!found.entry || found.entry->is_directory()) {
      if (saved) std::abort();  // a save that says it succeeded left no file
      return 0;
    }
    FileReader reader(volume, *found.entry);
    std::array<char, 4096> buffer{};
    std::string text;
    // A file may claim 4 GB of an image's few clusters; a read of a bounded prefix is enough.
    for (int i = 0; i < 256; ++i) {
      const std::size_t n = reader.read(buffer);
      if (n == 0) break;
      text.append(buffer.data(), n);
    }
    // Whatever else is broken in the image, a save that succeeded reads back exactly.
    if (saved && text != content) std::abort();
  } catch (const bootduet::RunTimeError&) {
  }
  return 0;
}
