// SIGKILL at random moments while File > Save writes two big files: whatever instant the
// program dies, each file is wholly its old content or wholly its new one, and CONFIG.SYS is
// never new while AUTOEXEC.BAT is still old (they are saved in that order).
#include "tests/faults/kill_during_save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "disk/container/testing/container_test_images.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

TEST(KillDuringSave, EachFileIsWhollyOldOrWhollyNew) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a user cannot see trusted.* attributes, so its save writes in place: the "
                    "in-place test below covers it";
  }
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;

  std::mt19937 random(20261222);
  // Long enough to cover the whole save, fsyncs included, on a slow disk.
  std::uniform_int_distribution<int> delay_us(0, 15000);
  KillOutcomes outcomes(texts);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", old_autoexec);
    dir.write("CONFIG.SYS", old_config);
    BootduetRun run(dir.root(), {dir.root().string()});
    ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

    const std::optional<std::string> autoexec = dir.read("AUTOEXEC.BAT");
    const std::optional<std::string> config = dir.read("CONFIG.SYS");
    ASSERT_TRUE(autoexec && config) << "a file is gone";
    outcomes.judge(*autoexec, *config);
    // A kill leaves no chance to clean up, but at most the one file being written.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.root())) {
      ++entries;
    }
    EXPECT_LE(entries, 3);
  }
  std::printf("killed with %s\n", outcomes.summary().c_str());
}

// The same with both files written in place, as a second hard link to each makes the save do:
// a file may then be caught half written, but only while a copy of its old content stands
// beside it under a .OLD name, and such a copy is always whole. A file of the save's under
// any other name (the copy still being made) means the file itself is untouched.
TEST(KillDuringSave, InPlaceTheOldCopyIsWholeWheneverItHasItsName) {
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;

  std::mt19937 random(20261225);
  // A save in place flushes more often than one by rename.
  std::uniform_int_distribution<int> delay_us(0, 30000);
  int with_copy = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", old_autoexec);
    dir.write("CONFIG.SYS", old_config);
    std::filesystem::create_directory(dir.path("links"));
    std::filesystem::create_hard_link(dir.path("AUTOEXEC.BAT"), dir.path("links/A"));
    std::filesystem::create_hard_link(dir.path("CONFIG.SYS"), dir.path("links/C"));
    BootduetRun run(dir.root(), {dir.root().string()});
    ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

    const std::optional<std::string> autoexec = dir.read("AUTOEXEC.BAT");
    const std::optional<std::string> config = dir.read("CONFIG.SYS");
    ASSERT_TRUE(autoexec && config) << "a file is gone";
    EXPECT_EQ(dir.read("links/A"), autoexec) << "written in place: the links see the same";
    std::vector<std::string> others;
    std::optional<std::string> copy;
    for (const auto& e : std::filesystem::directory_iterator(dir.root())) {
      const std::string name = e.path().filename().string();
      if (name == "AUTOEXEC.BAT" || name == "CONFIG.SYS" || name == "links") continue;
      if (name.ends_with(".OLD")) copy = dir.read(name);
      others.push_back(name);
    }
    ASSERT_LE(others.size(), 1u) << "one file at a time is being saved";
    const bool autoexec_whole = *autoexec == old_autoexec || *autoexec == new_autoexec;
    const bool config_whole = *config == old_config || *config == new_config;
    EXPECT_FALSE(*config != old_config && *autoexec != new_autoexec)
        << "CONFIG.SYS was touched before AUTOEXEC.BAT was done";
    if (copy) {
      ++with_copy;
      // Of AUTOEXEC.BAT, while CONFIG.SYS is untouched, or of CONFIG.SYS once AUTOEXEC.BAT is
      // new; the file it is of may be anything meanwhile.
      const bool of_autoexec = *copy == old_autoexec;
      EXPECT_TRUE(of_autoexec || *copy == old_config)
          << "the copy is not whole: " << copy->size() << " bytes";
      EXPECT_TRUE(of_autoexec ? *config == old_config : *autoexec == new_autoexec);
    } else {
      EXPECT_TRUE(autoexec_whole) << "AUTOEXEC.BAT half written, no copy: " << autoexec->size();
      EXPECT_TRUE(config_whole) << "CONFIG.SYS half written, no copy: " << config->size();
      if (!others.empty()) {
        // A copy not yet named: the file it is of is not touched yet.
        EXPECT_TRUE(*autoexec == new_autoexec ? *config == old_config : *autoexec == old_autoexec);
      }
    }
  }
  std::printf("in place: killed with a .OLD copy standing in %d of 30 rounds\n", with_copy);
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
  namespace images = disk::fat::testing;
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;

  std::mt19937 random(20261224);
  // The whole save into an image, three flushes per file, fits well within this.
  std::uniform_int_distribution<int> delay_us(0, 8000);
  KillOutcomes outcomes(texts);
  int with_lost_clusters = 0;  // killed between a file's new chain and freeing its old one
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    const std::string image = dir.path("floppy.img").string();
    images::shell("mkfs.fat -C -F 12 " + image + " 1440");
    images::put_file(image, "AUTOEXEC.BAT", old_autoexec);
    images::put_file(image, "CONFIG.SYS", old_config);
    BootduetRun run(dir.root(), {"floppy.img"});
    ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

    const std::string autoexec = images::mtype(image, "AUTOEXEC.BAT");
    const std::string config = images::mtype(image, "CONFIG.SYS");
    outcomes.judge(autoexec, config);
    std::string report;
    images::fsck_clean(image, &report);
    EXPECT_TRUE(only_lost_clusters(report)) << report;
    if (report.find("Reclaimed ") != std::string::npos) ++with_lost_clusters;
  }
  std::printf("image killed with %s; lost clusters after %d\n", outcomes.summary().c_str(),
              with_lost_clusters);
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
  namespace containers = disk::container::testing;
  CheckResult result;
  const containers::CommandOutcome outcome = containers::run_for_status("qemu-img check " + image);
  result.report = outcome.output;
  const int code = outcome.status;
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

// The same inside each container that allocates, and in VMDK descriptors over flat and sparse
// extents: the new clusters land in blocks the container has not allocated yet (the filler's
// zeros stay unallocated in the image), so the kill hits the allocation too. qemu-img check may at
// worst find leaked blocks (exit status 3).
struct ContainerKind {
  const char* name;
  // qemu-img convert's options from raw; empty: our own dynamic VHD, or a child over one.
  const char* convert;
  // Where the FAT volume begins: a disk of 2 GB extents has it across the first boundary, the
  // files and tables in the first extent and the save's new clusters in the second.
  std::uint64_t volume_at = 0;
  // A save there takes longer: the kills are spread over more time.
  int latest_kill_us = 40000;
};

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kAcrossTheFirstExtent = 2047 * kMiB;

class KillDuringContainerSave : public ::testing::TestWithParam<ContainerKind> {};

TEST_P(KillDuringContainerSave, EachFileIsWhollyOldOrNewAndTheContainerAtWorstLeaks) {
  namespace images = disk::fat::testing;
  namespace containers = disk::container::testing;
  const ContainerKind& kind = GetParam();
  const std::string format = kind.name;
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;
  std::mt19937 random(20261225);
  // A save into a container flushes twice more for each block it allocates.
  std::uniform_int_distribution<int> delay_us(0, kind.latest_kill_us);
  KillOutcomes outcomes(texts);
  int leaks = 0;
  // The disk every round starts from, and its volume as mtools names it.
  test_support::ScratchDir source;
  const std::string disk = source.path("disk.raw").string();
  const std::string sector = std::to_string(kind.volume_at / 512);
  if (kind.volume_at == 0) {
    images::shell("mkfs.fat -C -F 16 " + disk + " 16384");
  } else {
    // A sparse disk a little over 2 GB with one partition.
    images::shell("truncate -s " + std::to_string(kind.volume_at + 17 * kMiB) + " " + disk);
    images::shell("printf 'label: dos\\nstart=" + sector + ", size=16M, type=6\\n' | sfdisk -q " +
                  disk);
    images::shell("mkfs.fat -F 16 --offset=" + sector + " " + disk + " 16384 2>/dev/null");
  }
  const std::string volume = disk + "@@" + std::to_string(kind.volume_at);
  images::put_file(volume, "AUTOEXEC.BAT", old_autoexec);
  images::put_file(volume, "CONFIG.SYS", old_config);
  images::put_file(volume, "FILLER.BIN", std::string(4 << 20, '\0'));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::ScratchDir dir;
    const std::string image = dir.path("disk.img").string();
    const std::string raw = dir.path("volume.raw").string();  // what the kill left, for mtools
    const std::string parent = dir.path("parent.vhd").string();
    std::string parent_before;
    if (format == "vhd") {
      containers::make_dynamic_vhd(image, *source.read("disk.raw"), 64 * 1024);
    } else if (format == "vhd_child") {
      // A snapshot over the whole volume: the save's blocks are copied up from the parent.
      containers::make_dynamic_vhd(parent, *source.read("disk.raw"), 64 * 1024);
      const containers::ParentLink link{containers::vhd_identity(parent), ".\\parent.vhd", "", "",
                                        ""};
      containers::make_differencing_vhd(image, 16 << 20, 64 * 1024, link, {});
      parent_before = *dir.read("parent.vhd");
    } else {
      images::shell(std::string("qemu-img convert -f raw ") + kind.convert + " " + disk + " " +
                    image);
    }
    BootduetRun run(dir.root(), {kind.volume_at == 0 ? "disk.img" : "disk.img:1"});
    ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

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
    } else if (kind.volume_at == 0) {
      images::shell("qemu-img convert -O raw " + image + " " + raw);
    } else {
      const std::string whole = dir.path("disk.raw").string();
      images::shell("qemu-img convert -O raw " + image + " " + whole);
      images::shell("dd if=" + whole + " of=" + raw +
                    " bs=1M count=16 status=none skip=" + std::to_string(kind.volume_at / kMiB));
    }
    const std::string autoexec = images::mtype(raw, "AUTOEXEC.BAT");
    const std::string config = images::mtype(raw, "CONFIG.SYS");
    outcomes.judge(autoexec, config);
    if (kind.volume_at != 0 && autoexec == new_autoexec) {
      // The save's new clusters are in the second extent.
      const char* second = format == "vmdk_2gb_flat" ? "disk-f002.img" : "disk-s002.img";
      EXPECT_NE(dir.read(second).value_or("").find("Z" + old_autoexec.substr(0, 20)),
                std::string::npos);
    }
    std::string report;
    images::fsck_clean(raw, &report);
    EXPECT_TRUE(only_lost_clusters(report)) << report;
  }
  std::printf("%s killed with %s; leaks %d\n", format.c_str(), outcomes.summary().c_str(), leaks);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, KillDuringContainerSave,
    ::testing::Values(ContainerKind{"vhd", ""}, ContainerKind{"vhd_child", ""},
                      ContainerKind{"vdi", "-O vdi"}, ContainerKind{"vmdk", "-O vmdk"},
                      ContainerKind{"vmdk_flat", "-O vmdk -o subformat=monolithicFlat"},
                      ContainerKind{"vmdk_2gb_sparse", "-O vmdk -o subformat=twoGbMaxExtentSparse",
                                    kAcrossTheFirstExtent, 80000},
                      ContainerKind{"vmdk_2gb_flat", "-O vmdk -o subformat=twoGbMaxExtentFlat",
                                    kAcrossTheFirstExtent, 80000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::pty
