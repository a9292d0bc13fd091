// Terminals narrower than the smallest framed window (1 to 4 columns): the Window commands still
// give their results, edits are kept and saved, and the run ends as usual instead of with an
// error.
#include <gtest/gtest.h>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

TEST(NarrowScreen, WindowCommandsEditAndSaveAtOneToFourColumns) {
  for (int columns = 1; columns <= 4; ++columns) {
    SCOPED_TRACE(columns);
    test_support::ScratchDir dir;
    write_small_files(dir);
    BootduetRun run(dir.root(), {dir.root().string()}, columns, 25);
    // The top-left corner of the window's frame: the editor is up.
    ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.row(0).front() == '?'; }));
    // Maximize CONFIG.SYS, Maximize AUTOEXEC.BAT, Restore All: the focus ends in AUTOEXEC.BAT,
    // where a Z is typed; then File > Save. Keys are taken in order, so no wait between them.
    run.send(
        "\x1bwc\x1bwa\x1bwrZ\x1b"
        "fs");
    run.settle();
    EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
    EXPECT_EQ(dir.read("AUTOEXEC.BAT"), std::string("Z") + kSmallAutoexec + "\r\n");
  }
}

}  // namespace
}  // namespace bootduet::pty
