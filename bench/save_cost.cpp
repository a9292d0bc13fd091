// What a save costs into a disk image of each kind beside the same save into a host directory:
// the program's own save of both files (AUTOEXEC.BAT changed, CONFIG.SYS as it was) through its
// file table, as File > Save runs it. For each kind, the bytes the save wrote (the write calls'
// bytes, from /proc/self/io) beside two floors. The sector floor is the bytes of the 512-byte
// sectors of the image's files that the save changed (new sectors counted where they are not
// zero): no save can change a sector without writing it. The cluster floor counts a changed data
// sector of the guest's FAT volume as its whole cluster (a file's clusters are its unit), its
// FAT and directory sectors as sectors, and the container's own changed sectors (the file's
// changed sectors less the guest's). And the CPU time of one save (the process's CPU clock, a
// mean over many saves), beside a host save's. It reports; it never fails on a figure.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/files.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kSaves = 40;

std::string lines_of(const std::string& tag, int count) {
  std::string text;
  for (int n = 0; n < count; ++n) text += "REM " + tag + " line " + std::to_string(n) + "\r\n";
  return text;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sample file, or when it cannot be read, `fallback`.
std::string sample(const char* name, const std::string& fallback) {
  const std::string text = file_bytes(fs::path(BOOTDUET_SAMPLE_TREE) / name);
  return text.empty() ? fallback : text;
}

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// The bytes this process has handed to write calls so far.
long long bytes_written_so_far() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The bytes of the 512-byte sectors that differ between `before` and `after`; sectors past the
// end of `before` count where they are not all zero.
long long changed_sector_bytes(const std::string& before, const std::string& after) {
  long long changed = 0;
  for (std::size_t at = 0; at < after.size(); at += 512) {
    const std::string_view now(after.data() + at, std::min<std::size_t>(512, after.size() - at));
    const bool differs = at < before.size() ? now != std::string_view(before).substr(at, 512)
                                            : now.find_first_not_of('\0') != std::string_view::npos;
    if (differs) changed += static_cast<long long>(now.size());
  }
  return changed;
}

std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The bytes of the guest's changed sectors, each data sector counted as its cluster (once per
// cluster), `before` and `after` being the guest disk, a FAT volume from its first sector.
long long changed_cluster_bytes(const std::string& before, const std::string& after) {
  const std::uint32_t sector = le(after, 11, 2);
  const std::uint32_t per_cluster = static_cast<unsigned char>(after[13]);
  const std::uint32_t reserved = le(after, 14, 2);
  const std::uint32_t fats = static_cast<unsigned char>(after[16]);
  const std::uint32_t root_entries = le(after, 17, 2);
  const std::uint32_t fat_sectors = le(after, 22, 2) != 0 ? le(after, 22, 2) : le(after, 36, 4);
  const std::uint64_t data_start =
      (reserved + std::uint64_t{fats} * fat_sectors + (root_entries * 32 + sector - 1) / sector) *
      sector;
  long long changed = 0;
  std::uint64_t last_cluster = ~std::uint64_t{0};
  for (std::size_t at = 0; at < after.size(); at += 512) {
    if (at < before.size() &&
        std::string_view(after).substr(at, 512) == std::string_view(before).substr(at, 512)) {
      continue;
    }
    if (at < data_start) {
      changed += 512;
      continue;
    }
    const std::uint64_t cluster = (at - data_start) / (std::uint64_t{sector} * per_cluster);
    if (cluster != last_cluster) changed += std::uint64_t{sector} * per_cluster;
    last_cluster = cluster;
  }
  return changed;
}

struct Kind {
  const char* name;
  const char* convert;  // qemu-img's output options; none for the host directory
  const char* file;
};

// The save File > Save makes: both files, in one hold of the image.
void save_both(dos::Files& files, const std::string& prefix, const std::string& autoexec,
               const std::string& config) {
  const dos::Files::ImageHold hold(files);
  files.write(files.open_output(prefix + "\\AUTOEXEC.BAT"), autoexec);
  files.close_all();
  files.write(files.open_output(prefix + "\\CONFIG.SYS"), config);
  files.close_all();
}

struct Figures {
  long long written = 0;
  long long sector_floor = 0;
  long long cluster_floor = 0;
  double cpu = 0;
};

// The guest disk of `image`, as qemu-img reads it.
std::string guest_disk(const fs::path& image, const fs::path& scratch) {
  const fs::path raw = scratch / "guest.raw";
  run("qemu-img convert -O raw " + image.string() + " " + raw.string());
  std::string bytes = file_bytes(raw);
  fs::remove(raw);
  return bytes;
}

// Every regular file under `dir`, in a fixed order.
std::vector<std::string> contents_under(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> contents;
  for (const fs::path& path : paths) contents.push_back(file_bytes(path));
  return contents;
}

// A save of `changed` after one of `autoexec`, then saves of each in turn, CONFIG.SYS the same.
// `image` is the disk image, or none for a host directory.
Figures measure(const fs::path& dir, const std::string& prefix, const std::string& autoexec,
                const std::string& changed, const std::string& config,
                const std::optional<fs::path>& image, const fs::path& scratch) {
  Figures figures;
  dos::Files files;
  save_both(files, prefix, autoexec, config);
  const std::vector<std::string> before = contents_under(dir);
  const std::string guest_before = image ? guest_disk(*image, scratch) : std::string();
  const long long at = bytes_written_so_far();
  save_both(files, prefix, changed, config);
  figures.written = bytes_written_so_far() - at;
  const std::vector<std::string> after = contents_under(dir);
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
    figures.sector_floor += changed_sector_bytes(before[i], after[i]);
  }
  figures.cluster_floor = figures.sector_floor;
  if (image) {
    const std::string guest_after = guest_disk(*image, scratch);
    const long long guest_sectors = changed_sector_bytes(guest_before, guest_after);
    figures.cluster_floor = changed_cluster_bytes(guest_before, guest_after) +
                            std::max(0LL, figures.sector_floor - guest_sectors);
  }
  const double start = cpu_seconds();
  for (int n = 0; n < kSaves; ++n)
    save_both(files, prefix, n % 2 == 0 ? autoexec : changed, config);
  figures.cpu = (cpu_seconds() - start) / kSaves;
  return figures;
}

}  // namespace
}  // namespace bootduet::bench

int main() {
  using namespace bootduet::bench;
  const Kind kinds[] = {
      {"host directory", nullptr, "HOST"},
      {"raw", "-O raw", "disk.img"},
      {"VHD fixed", "-O vpc -o subformat=fixed", "disk.vhd"},
      {"VHD dynamic", "-O vpc", "dyn.vhd"},
      {"VDI", "-O vdi", "disk.vdi"},
      {"VMDK", "-O vmdk", "disk.vmdk"},
      {"qcow2", "-O qcow2", "disk.qcow2"},
  };
  const bootduet::test_support::ScratchDir scratch;
  const std::string config = sample("CONFIG.SYS", lines_of("CONFIG.SYS", 12));
  const std::string small = sample("AUTOEXEC.BAT", lines_of("AUTOEXEC.BAT", 12));
  const std::string large = lines_of("AUTOEXEC.BAT", 500);  // about 16 KB
  struct Case {
    const char* what;
    std::string autoexec;
  };
  for (const Case& c : {Case{"the sample files, a line added to AUTOEXEC.BAT", small},
                        Case{"a 16 KB AUTOEXEC.BAT, a line added", large}}) {
    // A 32 MB FAT16 volume with the two files as mcopy writes them, converted to each kind.
    const fs::path files = scratch.root() / "files";
    fs::remove_all(files);
    fs::create_directories(files);
    std::ofstream(files / "AUTOEXEC.BAT", std::ios::binary) << c.autoexec;
    std::ofstream(files / "CONFIG.SYS", std::ios::binary) << config;
    const std::string volume = (scratch.root() / "volume.raw").string();
    fs::remove(volume);
    run("mkfs.fat -C -F 16 " + volume + " 32768 && mcopy -i " + volume + " " +
        (files / "AUTOEXEC.BAT").string() + " " + (files / "CONFIG.SYS").string() + " ::");

    std::printf("\n%s; CONFIG.SYS unchanged\n", c.what);
    std::printf("%-15s %8s %14s %15s %11s %8s\n", "save into", "bytes", "sector floor",
                "cluster floor", "CPU/save", "vs host");
    const std::string changed = c.autoexec + "REM one line more\r\n";
    double host_cpu = 0;
    for (const Kind& kind : kinds) {
      const fs::path dir = scratch.root() / (std::string("kind-") + kind.file);
      fs::remove_all(dir);
      fs::create_directories(dir);
      const fs::path target = dir / kind.file;
      if (kind.convert != nullptr) {
        run(std::string("qemu-img convert -f raw ") + kind.convert + " " + volume + " " +
            target.string());
      } else {
        fs::create_directories(target);
        fs::copy_file(files / "AUTOEXEC.BAT", target / "AUTOEXEC.BAT");
        fs::copy_file(files / "CONFIG.SYS", target / "CONFIG.SYS");
      }
      const Figures f =
          measure(dir, target.string(), c.autoexec, changed, config,
                  kind.convert == nullptr ? std::nullopt : std::optional(target), scratch.root());
      if (kind.convert == nullptr) host_cpu = f.cpu;
      const auto ratio = [&](long long floor) {
        return floor == 0 ? 0.0 : static_cast<double>(f.written) / static_cast<double>(floor);
      };
      if (kind.convert == nullptr) {
        // A host save writes a new file and renames it over the old: no sectors to compare.
        std::printf("%-15s %8lld %14s %15s %8.3f ms %7.2fx\n", kind.name, f.written, "-", "-",
                    f.cpu * 1e3, 1.0);
        continue;
      }
      std::printf("%-15s %8lld %7lld %5.2fx %8lld %5.2fx %8.3f ms %7.2fx\n", kind.name, f.written,
                  f.sector_floor, ratio(f.sector_floor), f.cluster_floor, ratio(f.cluster_floor),
                  f.cpu * 1e3, host_cpu == 0 ? 0.0 : f.cpu / host_cpu);
    }
  }
  return 0;
}
