// SIGKILL at random moments while File > Save writes into a qcow2 image, some of whose clusters a
// snapshot shares: whatever instant the program dies, each file is wholly old or wholly new, and
// qemu-img check finds at worst leaked clusters, never a corruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "disk/fat/testing/fat_test_images.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/faults/kill_during_save.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

namespace images = disk::fat::testing;

// qemu-img check's exit status: 0 clean, 3 leaked clusters only; anything else is damage.
int check_status(const std::string& image) {
  const int status = std::system(("qemu-img check -q " + image + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KillDuringQcow2Save, EachFileIsWhollyOldOrNewAndTheImageAtWorstLeaks) {
  const SaveTexts texts = big_save_texts();
  const auto& [old_autoexec, old_config, new_autoexec, new_config] = texts;

  std::mt19937 random(20261225);
  // A save into a qcow2 image flushes several times per cluster it allocates.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  KillOutcomes outcomes(texts);
  int leaked = 0;
  for (const char* cluster_size : {"512", "4096", "65536"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string("cluster size ") + cluster_size + ", round " +
                   std::to_string(round));
      test_support::ScratchDir dir;
      const std::string raw = dir.path("floppy.img").string();
      const std::string image = dir.path("disk.qcow2").string();
      images::shell("mkfs.fat -C -F 12 " + raw + " 1440");
      images::put_file(raw, "AUTOEXEC.BAT", old_autoexec);
      images::put_file(raw, "CONFIG.SYS", old_config);
      images::shell(std::string("qemu-img convert -f raw -O qcow2 -o cluster_size=") +
                    cluster_size + " " + raw + " " + image);
      // Half the rounds with a snapshot, so that the save copies shared clusters and tables.
      if (round % 2 == 1) images::shell("qemu-img snapshot -c kept " + image);
      BootduetRun run(dir.root(), {"disk.qcow2"});
      ASSERT_TRUE(edit_save_and_kill(run, delay_us(random)));

      const int status = check_status(image);
      EXPECT_TRUE(status == 0 || status == 3) << "qemu-img check: " << status;
      leaked += status == 3;
      images::shell("qemu-img convert -U -O raw " + image + " " + raw);
      const std::string autoexec = images::mtype(raw, "AUTOEXEC.BAT");
      const std::string config = images::mtype(raw, "CONFIG.SYS");
      outcomes.judge(autoexec, config);
      if (round % 2 == 1) {
        images::shell("qemu-img snapshot -a kept " + image);
        images::shell("qemu-img convert -O raw " + image + " " + raw);
        EXPECT_EQ(images::mtype(raw, "AUTOEXEC.BAT"), old_autoexec) << "the snapshot changed";
      }
    }
  }
  std::printf("killed with %s; leaks: %d\n", outcomes.summary().c_str(), leaked);
}

}  // namespace
}  // namespace bootduet::pty
