// SIGKILL at random moments while File > Save writes two big files: whatever instant the
// program dies, each file is wholly its old content or wholly its new one, and CONFIG.SYS is
// never new while AUTOEXEC.BAT is still old (they are saved in that order).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "dos/container/container_test_images.h"
#include "dos/fat/fat_test_images.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

// CR LF lines that load to `bytes` bytes of text.
std::string lines_of(std::size_t bytes, const std::string& word) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) {
    std::string line = word + " " + std::to_string(n) + " ";
    line.resize(40, '.');
    text += line + "\r\n";
  }
  text.resize(bytes - 2);
  return text + "\r\n";
}

TEST(KillDuringSave, EachFileIsWhollyOldOrWhollyNew) {
  const std::string old_autoexec = lines_of(32000, "REM");
  const std::string old_config = lines_of(30000, "DEVICE");
  // The edit: one byte typed at the start of the AUTOEXEC.BAT box, then File > Save.
  const std::string new_autoexec = "Z" + old_autoexec + "\r\n";
  const std::string new_config = old_config + "\r\n";

  std::mt19937 random(20261222);
  // Long enough to cover the whole save, fsyncs included, on a slow disk.
  std::uniform_int_distribution<int> delay_us(0, 15000);
  int outcomes[3] = {0, 0, 0};  // neither saved, AUTOEXEC.BAT only, both
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", old_autoexec);
    dir.write("CONFIG.SYS", old_config);
    BootduetRun run(dir.root(), {dir.root().string()});
    ASSERT_TRUE(run.wait_for(shows_editor));
    run.send("Z");
    run.settle(50ms);
    run.send(
        "\x1b"
        "fs");  // Alt+F, S
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(run.session().pid(), SIGKILL);
    ASSERT_TRUE(run.wait_exit());

    const std::optional<std::string> autoexec = dir.read("AUTOEXEC.BAT");
    const std::optional<std::string> config = dir.read("CONFIG.SYS");
    ASSERT_TRUE(autoexec && config) << "a file is gone";
    const bool autoexec_new = *autoexec == new_autoexec;
    const bool config_new = *config == new_config;
    EXPECT_TRUE(autoexec_new || *autoexec == old_autoexec)
        << "AUTOEXEC.BAT is neither old nor new: " << autoexec->size() << " bytes";
    EXPECT_TRUE(config_new || *config == old_config)
        << "CONFIG.SYS is neither old nor new: " << config->size() << " bytes";
    EXPECT_FALSE(config_new && !autoexec_new) << "CONFIG.SYS was saved before AUTOEXEC.BAT";
    // A kill leaves no chance to clean up, but at most the one file being written.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.root())) {
      ++entries;
    }
    EXPECT_LE(entries, 3);
    ++outcomes[autoexec_new ? (config_new ? 2 : 1) : 0];
  }
  std::printf("killed with neither file saved: %d, AUTOEXEC.BAT only: %d, both: %d\n", outcomes[0],
              outcomes[1], outcomes[2]);
}

// What fsck.fat may say of a volume that a kill left: clusters that the new chain or the freed
// old one leaves allocated to no file, and FAT copies that differ in just those entries when the
// kill came between writing one copy and the next. Anything else is damage.
bool only_lost_clusters(const std::string& report) {
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
        line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos ||
        line == "FATs differ but appear to be intact." || line == "  Using first FAT.") {
      continue;
    }
    return false;
  }
  return true;
}

TEST(KillDuringSave, OnAnImageEachFileIsWhollyOldOrNewAndTheVolumeAtWorstLosesClusters) {
  namespace images = dos::fat::testing;
  const std::string old_autoexec = lines_of(32000, "REM");
  const std::string old_config = lines_of(30000, "DEVICE");
  const std::string new_autoexec = "Z" + old_autoexec + "\r\n";
  const std::string new_config = old_config + "\r\n";

  std::mt19937 random(20261224);
  // The whole save into an image, three flushes per file, fits well within this.
  std::uniform_int_distribution<int> delay_us(0, 8000);
  int outcomes[3] = {0, 0, 0};
  int with_lost_clusters = 0;  // killed between a file's new chain and freeing its old one
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    const std::string image = dir.path("floppy.img").string();
    images::shell("mkfs.fat -C -F 12 " + image + " 1440");
    images::put_file(image, "AUTOEXEC.BAT", old_autoexec);
    images::put_file(image, "CONFIG.SYS", old_config);
    BootduetRun run(dir.root(), {"floppy.img"});
    ASSERT_TRUE(run.wait_for(shows_editor));
    run.send("Z");
    run.settle(50ms);
    run.send(
        "\x1b"
        "fs");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(run.session().pid(), SIGKILL);
    ASSERT_TRUE(run.wait_exit());

    const std::string autoexec = images::mtype(image, "AUTOEXEC.BAT");
    const std::string config = images::mtype(image, "CONFIG.SYS");
    const bool autoexec_new = autoexec == new_autoexec;
    const bool config_new = config == new_config;
    EXPECT_TRUE(autoexec_new || autoexec == old_autoexec)
        << "AUTOEXEC.BAT is neither old nor new: " << autoexec.size() << " bytes";
    EXPECT_TRUE(config_new || config == old_config)
        << "CONFIG.SYS is neither old nor new: " << config.size() << " bytes";
    EXPECT_FALSE(config_new && !autoexec_new) << "CONFIG.SYS was saved before AUTOEXEC.BAT";
    std::string report;
    images::fsck_clean(image, &report);
    EXPECT_TRUE(only_lost_clusters(report)) << report;
    if (report.find("Reclaimed ") != std::string::npos) ++with_lost_clusters;
    ++outcomes[autoexec_new ? (config_new ? 2 : 1) : 0];
  }
  std::printf(
      "image killed with neither file saved: %d, AUTOEXEC.BAT only: %d, both: %d; lost clusters "
      "after %d\n",
      outcomes[0], outcomes[1], outcomes[2], with_lost_clusters);
}

// What qemu-img check says of a container a kill left: clean, or only space that nothing uses.
// A VDI's header counts a new block before its map entry points at it, which qemu-img calls a
// mismatch of allocated blocks; a header that counts more blocks than the map uses is that leak.
struct CheckResult {
  bool clean = false;
  bool leaks = false;
  std::string report;
};

CheckResult qemu_img_check(const std::string& image) {
  CheckResult result;
  FILE* pipe = ::popen(("qemu-img check " + image + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.report.append(buffer, n);
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.clean = code == 0;
  result.leaks = code == 3;
  std::smatch counts;
  if (code == 2 &&
      std::regex_search(result.report, counts,
                        std::regex("ERROR: allocated blocks mismatch, is ([0-9]+), should be "
                                   "([0-9]+)")) &&
      std::stoul(counts[1]) < std::stoul(counts[2]) &&
      result.report.find("ERROR", counts.position(0) + 1) == std::string::npos) {
    result.leaks = true;
  }
  return result;
}

// The same inside each container that allocates: the new clusters land in blocks the container
// has not allocated yet (the filler's zeros stay unallocated in the image), so the kill hits the
// allocation too. qemu-img check may at worst find leaked blocks (exit status 3).
class KillDuringContainerSave : public ::testing::TestWithParam<const char*> {};

TEST_P(KillDuringContainerSave, EachFileIsWhollyOldOrNewAndTheContainerAtWorstLeaks) {
  namespace images = dos::fat::testing;
  const std::string format = GetParam();
  const std::string old_autoexec = lines_of(32000, "REM");
  const std::string old_config = lines_of(30000, "DEVICE");
  const std::string new_autoexec = "Z" + old_autoexec + "\r\n";
  const std::string new_config = old_config + "\r\n";
  std::mt19937 random(20261225);
  // A save into a container flushes twice more for each block it allocates.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int outcomes[3] = {0, 0, 0};
  int leaks = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    const std::string raw = dir.path("volume.raw").string();
    const std::string image = dir.path("disk.img").string();
    images::shell("mkfs.fat -C -F 16 " + raw + " 16384");
    images::put_file(raw, "AUTOEXEC.BAT", old_autoexec);
    images::put_file(raw, "CONFIG.SYS", old_config);
    images::put_file(raw, "FILLER.BIN", std::string(4 << 20, '\0'));
    namespace containers = dos::container::testing;
    const std::string parent = dir.path("parent.vhd").string();
    std::string parent_before;
    if (format == "vhd") {
      containers::make_dynamic_vhd(image, *dir.read("volume.raw"), 64 * 1024);
    } else if (format == "vhd_child") {
      // A snapshot over the whole volume: the save's blocks are copied up from the parent.
      containers::make_dynamic_vhd(parent, *dir.read("volume.raw"), 64 * 1024);
      const containers::ParentLink link{containers::vhd_identity(parent), ".\\parent.vhd", "", ""};
      containers::make_differencing_vhd(image, 16 << 20, 64 * 1024, link, {});
      parent_before = *dir.read("parent.vhd");
    } else {
      images::shell("qemu-img convert -f raw -O " + format + " " + raw + " " + image);
    }
    BootduetRun run(dir.root(), {"disk.img"});
    ASSERT_TRUE(run.wait_for(shows_editor));
    run.send("Z");
    run.settle(50ms);
    run.send(
        "\x1b"
        "fs");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(run.session().pid(), SIGKILL);
    ASSERT_TRUE(run.wait_exit());

    if (format == "vhd" || format == "vhd_child") {
      // The footer moves before the block goes over it: the file always ends in one.
      const std::string bytes = *dir.read("disk.img");
      EXPECT_EQ(bytes.compare(bytes.size() - 512, 8, "conectix"), 0) << "no footer at the end";
    } else {
      const CheckResult check = qemu_img_check(image);
      EXPECT_TRUE(check.clean || check.leaks) << check.report;
      if (check.leaks) ++leaks;
    }
    if (format == "vhd_child") {
      // qemu-img does not follow a differencing VHD's parent; ours does, and never writes it.
      test_support::write_bytes(raw, containers::read_all(*containers::open_image(image, false)));
      EXPECT_TRUE(*dir.read("parent.vhd") == parent_before);
    } else {
      images::shell("qemu-img convert -O raw " + image + " " + raw);
    }
    const std::string autoexec = images::mtype(raw, "AUTOEXEC.BAT");
    const std::string config = images::mtype(raw, "CONFIG.SYS");
    const bool autoexec_new = autoexec == new_autoexec;
    const bool config_new = config == new_config;
    EXPECT_TRUE(autoexec_new || autoexec == old_autoexec)
        << "AUTOEXEC.BAT is neither old nor new: " << autoexec.size() << " bytes";
    EXPECT_TRUE(config_new || config == old_config)
        << "CONFIG.SYS is neither old nor new: " << config.size() << " bytes";
    EXPECT_FALSE(config_new && !autoexec_new) << "CONFIG.SYS was saved before AUTOEXEC.BAT";
    std::string report;
    images::fsck_clean(raw, &report);
    EXPECT_TRUE(only_lost_clusters(report)) << report;
    ++outcomes[autoexec_new ? (config_new ? 2 : 1) : 0];
  }
  std::printf("%s killed with neither file saved: %d, AUTOEXEC.BAT only: %d, both: %d; leaks %d\n",
              format.c_str(), outcomes[0], outcomes[1], outcomes[2], leaks);
}

INSTANTIATE_TEST_SUITE_P(Containers, KillDuringContainerSave,
                         ::testing::Values("vhd", "vhd_child", "vdi", "vmdk"));

}  // namespace
}  // namespace bootduet::pty
