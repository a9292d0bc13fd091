// What the walk over every directory and file chain costs that a save into a volume makes
// before it writes: on a 2 GB FAT32 (4 KB clusters) holding 10,000 files in 100 directories,
// made by mkfs.fat and mtools. Reported with the bytes the walk reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "disk/container/block_device.h"
#include "disk/fat/cluster_use.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/volume.h"
#include "disk/fat/volume_location.h"

namespace {

using namespace bootduet::disk::fat;
using bootduet::disk::container::BlockDevice;
using bootduet::disk::container::device_size;
using bootduet::disk::container::FdDevice;

class CountingReads final : public BlockDevice {
 public:
  explicit CountingReads(BlockDevice& inner) : inner_(inner) {}
  std::uint64_t size() const override { return inner_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override {
    bytes_read += out.size();
    inner_.read(offset, out);
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    inner_.write(offset, bytes);
  }
  void flush() override { inner_.flush(); }
  std::uint64_t bytes_read = 0;

 private:
  BlockDevice& inner_;
};

// The image, made once per run in a scratch directory that goes with the process.
class ScratchImage {
 public:
  ScratchImage()
      : dir_(std::filesystem::temp_directory_path() / ("bd-census-" + std::to_string(::getpid()))),
        image_((dir_ / "big.img").string()) {
    std::filesystem::create_directories(dir_ / "tree");
    for (int d = 0; d < 100; ++d) {
      const auto sub = dir_ / "tree" / ("D" + std::to_string(d));
      std::filesystem::create_directories(sub);
      for (int f = 0; f < 100; ++f) {
        std::FILE* out = std::fopen((sub / ("F" + std::to_string(f) + ".TXT")).c_str(), "w");
        std::fprintf(out, "file %d %d\r\n", d, f);
        std::fclose(out);
      }
    }
    const std::string command = "truncate -s 2G " + image_ + " && mkfs.fat -F 32 " + image_ +
                                " >/dev/null && mcopy -s -i " + image_ + " " +
                                (dir_ / "tree").string() + "/* :: && mcopy -i " + image_ +
                                " /dev/null ::AUTOEXEC.BAT";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  ~ScratchImage() { std::filesystem::remove_all(dir_); }
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;
  const std::string& image() const { return image_; }

 private:
  std::filesystem::path dir_;
  std::string image_;
};

const std::string& image() {
  static const ScratchImage scratch;
  return scratch.image();
}

// With the image's pages in the page cache, and (cold) with them dropped before each walk, so
// that every read goes to the disk.
void BM_ClustersInUseOf10000Files(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  const int fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  FdDevice device(fd, device_size(fd, st));
  std::uint64_t bytes_read = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      state.ResumeTiming();
    }
    CountingReads counting(device);
    Volume volume(counting, locate_volume(counting));
    benchmark::DoNotOptimize(clusters_in_use(volume, std::nullopt));
    bytes_read = counting.bytes_read;
  }
  state.counters["bytes_read"] = static_cast<double>(bytes_read);
}
BENCHMARK(BM_ClustersInUseOf10000Files)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole plan of a save of AUTOEXEC.BAT in the root: the walk and the look-up.
void BM_PlanSaveOn10000Files(benchmark::State& state) {
  const int fd = ::open(image().c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  FdDevice device(fd, device_size(fd, st));
  for (auto _ : state) {
    Volume volume(device, locate_volume(device));
    benchmark::DoNotOptimize(plan_save(volume, {"AUTOEXEC.BAT"}));
  }
}
BENCHMARK(BM_PlanSaveOn10000Files)->Unit(benchmark::kMillisecond);

}  // namespace
