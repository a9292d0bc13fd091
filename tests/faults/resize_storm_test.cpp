// A hundred window size changes in a burst, sizes from tiny to large: the program survives,
// and once the storm is over its picture is that of the last size, and it still takes keys.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

TEST(ResizeStorm, HundredResizesThenThePictureOfTheLastSize) {
  test_support::ScratchDir dir;
  write_small_files(dir);
  BootduetRun run(dir.root(), {dir.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));

  std::mt19937 random(7);
  std::uniform_int_distribution<int> columns(1, 200);
  std::uniform_int_distribution<int> rows(1, 70);
  for (int i = 0; i < 100; ++i) {
    run.resize(columns(random), rows(random));
    // Keep reading, as a terminal would, so the program never blocks on its output.
    run.pump(std::chrono::milliseconds(i % 3));
  }
  constexpr int kColumns = 100;
  constexpr int kRows = 30;
  run.resize(kColumns, kRows);
  run.settle(300ms);
  ASSERT_TRUE(run.wait_exit(0ms) == std::nullopt) << "the program died in the storm";

  const ScreenModel& s = run.screen();
  // The window is maximized over the whole screen; the boxes keep their designed sizes.
  EXPECT_NE(s.row(0).find("Edit CONFIG.SYS and AUTOEXEC.BAT Files"), std::string::npos) << s.row(0);
  EXPECT_NE(s.row(1).find("File"), std::string::npos) << s.row(1);
  EXPECT_NE(s.row(3).find("@ECHO OFF"), std::string::npos) << s.row(3);
  EXPECT_NE(s.row(23).find("AUTOEXEC.BAT"), std::string::npos) << s.row(23);
  EXPECT_NE(s.row(23).find("CONFIG.SYS"), std::string::npos) << s.row(23);
  // The frame reaches the corners of the new size (frame glyphs read as '?').
  EXPECT_EQ(s.row(kRows - 1).front(), '?') << s.row(kRows - 1);
  EXPECT_EQ(s.row(kRows - 1).back(), '?') << s.row(kRows - 1);
  EXPECT_EQ(s.row(kRows / 2).back(), '?') << s.row(kRows / 2);

  EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
}

}  // namespace
}  // namespace bootduet::pty
