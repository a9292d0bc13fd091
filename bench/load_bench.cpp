// The load's inner work: two files whose texts fill a box each (32767 bytes) read through the
// file layer line by line and appended with CR LF, as the editor's load does.
#include <benchmark/benchmark.h>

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
  while (!files.at_end(handle)) {
    text += files.read_line(handle);
    text += "\r\n";
  }
  files.close_all();
  return text;
}

void BM_LoadTwoFullFiles(benchmark::State& state) {
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(kFullBox);
  std::filesystem::copy_file(tree.dir() / "AUTOEXEC.BAT", tree.dir() / "CONFIG.SYS",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string prefix = tree.dir().string();
  dos::Files files;
  for (auto _ : state) {
    std::string autoexec = load(files, prefix + "\\autoexec.bat");
    std::string config = load(files, prefix + "\\config.sys");
    benchmark::DoNotOptimize(autoexec);
    benchmark::DoNotOptimize(config);
    if (autoexec.size() != kFullBox || config.size() != kFullBox) {
      state.SkipWithError("the files did not load to a full box each");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kFullBox);
}
BENCHMARK(BM_LoadTwoFullFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bootduet::bench
