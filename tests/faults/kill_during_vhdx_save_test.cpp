// SIGKILL at random moments while File > Save writes into a dynamic VHDX, whose new blocks are
// named through its log: whatever instant the program dies, each file is wholly old or wholly
// new, and qemu-img check finds nothing wrong once any log left pending is replayed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "disk/fat/testing/fat_test_images.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/faults/kill_during_save.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

namespace images = disk::fat::testing;

// qemu-img check's exit status, with its report.
int check_status(const std::string& options, const std::string& image, std::string& report) {
  report = images::shell("qemu-img check " + options + " " + image + " 2>&1; echo \"status $?\"");
  const auto at = report.rfind("status ");
  return std::stoi(report.substr(at + 7));
}

TEST(KillDuringVhdxSave, EachFileIsWhollyOldOrNewAndTheImageChecksClean) {
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;
  std::mt19937 random(20270104);
  // A save into a dynamic VHDX flushes about ten times for each block it appends.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  KillOutcomes outcomes(texts);
  int pending = 0;
  for (const char* options : {"-o block_size=1M", "-o subformat=fixed"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(options) + ", round " + std::to_string(round));
      test_support::ScratchDir dir;
      const std::string raw = dir.path("floppy.img").string();
      const std::string image = dir.path("disk.vhdx").string();
      images::shell("mkfs.fat -C -F 12 " + raw + " 1440");
      images::put_file(raw, "AUTOEXEC.BAT", old_autoexec);
      images::put_file(raw, "CONFIG.SYS", old_config);
      images::shell(std::string("qemu-img convert -f raw -O vhdx ") + options + " " + raw + " " +
                    image);
      BootduetRun run(dir.root(), {"disk.vhdx"});
      ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

      std::string report;
      int status = check_status("", image, report);
      if (status != 0 && report.find("needs to be replayed") != std::string::npos) {
        ++pending;
        status = check_status("-r all", image, report);
      }
      EXPECT_EQ(status, 0) << report;
      images::shell("qemu-img convert -O raw " + image + " " + raw);
      outcomes.judge(images::mtype(raw, "AUTOEXEC.BAT"), images::mtype(raw, "CONFIG.SYS"));
    }
  }
  std::printf("killed with %s; logs left pending: %d\n", outcomes.summary().c_str(), pending);
}

}  // namespace
}  // namespace bootduet::pty
