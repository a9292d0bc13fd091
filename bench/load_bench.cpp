// The load's inner work: two files whose texts fill a box each (32767 bytes) read through the
// file layer and appended with CR LF into one string, as the editor's load does (an image
// held open from the first file to the second); from a host
// directory and, beside it, from a directory inside a 2 GB FAT32 disk image, raw and in the
// containers emulators keep their disks in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/sample_tree.h"
#include "dos/files.h"

namespace bootduet::bench {
namespace {

constexpr std::size_t kFullBox = 32767;

std::string load(dos::Files& files, const std::string& dos_path) {
  std::string text;
  const int handle = files.open_input(dos_path);
  files.append_lines(handle, text, kFullBox);
  files.close_all();
  return text;
}

// The timed loop: both files from the DOS directory `dir`, each a full box.
void load_both(benchmark::State& state, const std::string& dir) {
  // The files and images just made are written back before the timing, so that the kernel's
  // writeback of them falls into no run rather than into some.
  ::sync();
  dos::Files files;
  for (auto _ : state) {
    const dos::Files::ImageHold hold(files);
    std::string autoexec = load(files, dir + "\\autoexec.bat");
    std::string config = load(files, dir + "\\config.sys");
    benchmark::DoNotOptimize(autoexec);
    benchmark::DoNotOptimize(config);
    if (autoexec.size() != kFullBox || config.size() != kFullBox) {
      state.SkipWithError("the files did not load to a full box each");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kFullBox);
}

void BM_LoadTwoFullFiles(benchmark::State& state) {
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(kFullBox);
  std::filesystem::copy_file(tree.dir() / "AUTOEXEC.BAT", tree.dir() / "CONFIG.SYS",
                             std::filesystem::copy_options::overwrite_existing);
  load_both(state, tree.dir().string());
}
BENCHMARK(BM_LoadTwoFullFiles)->Unit(benchmark::kMicrosecond);

// The same two files in FDOS on a sparse 2 GB FAT32 image made by mkfs.fat, filled by mcopy;
// the image in the container `format` names (qemu-img convert's -O), or raw for none.
bool make_fat32_image(const std::string& dir, const std::string& image, const char* format) {
  const std::string raw = dir + "/fat32.img";
  std::string make = "truncate -s 2G '" + raw + "' && mkfs.fat -F 32 '" + raw +
                     "' >/dev/null && mmd -i '" + raw + "' ::FDOS && mcopy -i '" + raw + "' '" +
                     dir + "/AUTOEXEC.BAT' ::FDOS/AUTOEXEC.BAT && mcopy -i '" + raw + "' '" + dir +
                     "/AUTOEXEC.BAT' ::FDOS/CONFIG.SYS";
  if (image != raw) {
    make +=
        std::string(" && qemu-img convert -f raw -O ") + format + " '" + raw + "' '" + image + "'";
  }
  return std::system(make.c_str()) == 0;
}

void BM_LoadTwoFullFilesFromFat32Image(benchmark::State& state) {
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(kFullBox);
  const std::string dir = tree.dir().string();
  const std::string image = dir + "/fat32.img";
  if (!make_fat32_image(dir, image, "raw")) {
    state.SkipWithError("mkfs.fat and mtools (dosfstools, mtools) make the image");
    return;
  }
  load_both(state, image + "\\fdos");
}
BENCHMARK(BM_LoadTwoFullFilesFromFat32Image)->Unit(benchmark::kMicrosecond);

// The image inside an emulator's container: a dynamic VHD, a VDI, a sparse VMDK, a qcow2 (64 KB
// clusters, only the used ones stored), a dynamic VHDX.
void BM_LoadTwoFullFilesFromContainer(benchmark::State& state) {
  static constexpr const char* kFormats[] = {"vpc", "vdi", "vmdk", "qcow2", "vhdx"};
  const char* format = kFormats[state.range(0)];
  state.SetLabel(format);
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(kFullBox);
  const std::string dir = tree.dir().string();
  const std::string image = dir + "/disk." + format;
  if (!make_fat32_image(dir, image, format)) {
    state.SkipWithError("mkfs.fat, mtools and qemu-img (qemu-utils) make the image");
    return;
  }
  load_both(state, image + "\\fdos");
}
BENCHMARK(BM_LoadTwoFullFilesFromContainer)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The qcow2 image again, among state.range(0) files that build on nothing in it (text files,
// qcow2 images of their own, raw files, a third each): what the load's look for disks built on
// the image costs in a crowded folder.
void BM_LoadTwoFullFilesFromQcow2AmongNeighbours(benchmark::State& state) {
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(kFullBox);
  const std::string dir = tree.dir().string();
  const std::string image = dir + "/disk.qcow2";
  const std::string other = "'" + dir + "/other.qcow2'";
  if (!make_fat32_image(dir, image, "qcow2") ||
      std::system(("qemu-img create -q -f qcow2 " + other + " 64M").c_str()) != 0) {
    state.SkipWithError("mkfs.fat, mtools and qemu-img (qemu-utils) make the image");
    return;
  }
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = "'" + dir + "/neighbour" + std::to_string(i);
    const std::string make = i % 3 == 0   ? "echo unrelated > " + name + ".txt'"
                             : i % 3 == 1 ? "cp " + other + " " + name + ".qcow2'"
                                          : "truncate -s 64K " + name + ".img'";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("the neighbours could not be made");
      return;
    }
  }
  std::filesystem::remove(dir + "/other.qcow2");
  load_both(state, image + "\\fdos");
}
BENCHMARK(BM_LoadTwoFullFilesFromQcow2AmongNeighbours)
    ->Arg(0)
    ->Arg(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bootduet::bench
