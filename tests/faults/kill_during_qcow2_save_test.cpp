// SIGKILL at random moments while File > Save writes into a qcow2 image, some of whose clusters a
// snapshot shares: whatever instant the program dies, each file is wholly old or wholly new, and
// qemu-img check finds at worst leaked clusters, never a corruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "dos/fat/testing/fat_test_images.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

namespace images = dos::fat::testing;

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

// qemu-img check's exit status: 0 clean, 3 leaked clusters only; anything else is damage.
int check_status(const std::string& image) {
  const int status = std::system(("qemu-img check -q " + image + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KillDuringQcow2Save, EachFileIsWhollyOldOrNewAndTheImageAtWorstLeaks) {
  const std::string old_autoexec = lines_of(32000, "REM");
  const std::string old_config = lines_of(30000, "DEVICE");
  const std::string new_autoexec = "Z" + old_autoexec + "\r\n";
  const std::string new_config = old_config + "\r\n";

  std::mt19937 random(20261225);
  // A save into a qcow2 image flushes several times per cluster it allocates.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int outcomes[3] = {0, 0, 0};  // neither saved, AUTOEXEC.BAT only, both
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
      ASSERT_TRUE(run.wait_for(shows_editor));
      run.send("Z");
      run.settle(50ms);
      run.send(
          "\x1b"
          "fs");
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      kill(run.session().pid(), SIGKILL);
      ASSERT_TRUE(run.wait_exit());

      const int status = check_status(image);
      EXPECT_TRUE(status == 0 || status == 3) << "qemu-img check: " << status;
      leaked += status == 3;
      images::shell("qemu-img convert -U -O raw " + image + " " + raw);
      const std::string autoexec = images::mtype(raw, "AUTOEXEC.BAT");
      const std::string config = images::mtype(raw, "CONFIG.SYS");
      const bool autoexec_new = autoexec == new_autoexec;
      const bool config_new = config == new_config;
      EXPECT_TRUE(autoexec_new || autoexec == old_autoexec)
          << "AUTOEXEC.BAT is neither old nor new: " << autoexec.size() << " bytes";
      EXPECT_TRUE(config_new || config == old_config)
          << "CONFIG.SYS is neither old nor new: " << config.size() << " bytes";
      EXPECT_FALSE(config_new && !autoexec_new) << "CONFIG.SYS was saved before AUTOEXEC.BAT";
      if (round % 2 == 1) {
        images::shell("qemu-img snapshot -a kept " + image);
        images::shell("qemu-img convert -O raw " + image + " " + raw);
        EXPECT_EQ(images::mtype(raw, "AUTOEXEC.BAT"), old_autoexec) << "the snapshot changed";
      }
      ++outcomes[autoexec_new ? (config_new ? 2 : 1) : 0];
    }
  }
  std::printf("killed with neither file saved: %d, AUTOEXEC.BAT only: %d, both: %d; leaks: %d\n",
              outcomes[0], outcomes[1], outcomes[2], leaked);
}

}  // namespace
}  // namespace bootduet::pty
