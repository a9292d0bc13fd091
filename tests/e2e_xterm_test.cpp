// The program in a real X terminal: a default xterm under Xvfb, keys typed by xdotool as a
// keyboard types them. A default xterm sends Alt as an eighth bit, which in a UTF-8 locale is a
// letter ("æ" for Alt+F): the program must have asked it for ESC-prefixed Alt, and must give
// xterm its own setting back at the end. Its default colours are black on white: the exit must
// leave them so.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "tests/bootduet_run.h"
#include "tests/harness/process.h"
#include "tests/harness/x_terminal.h"

namespace bootduet::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The end of what a terminal read, where a failure shows (a typed letter, say).
std::string tail(const std::string& bytes) {
  return bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 200));
}

class InXterm : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = missing_x_terminal_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    copy_sample_files(tree_);
    // After the program: its exit status, then the two bytes xterm sends for the next key, read
    // in raw mode (AFTER says the raw mode is on).
    const auto root = tree_.root();
    std::ofstream(root / "run.sh") << "cd " << shell_quote(root.string()) << "\n"
                                   << "printf 'before\\n'\n"
                                   << shell_quote(bootduet_binary()) << " " << kDosDir << "\n"
                                   << "echo $? >status\n"
                                   << "stty raw -echo\n"
                                   << "printf AFTER\n"
                                   << "dd bs=1 count=2 2>/dev/null | od -An -tx1 >keys\n"
                                   << "stty sane\n"
                                   << "exec sleep 600\n";
    try {
      xterm_ = std::make_unique<XTerminal>(root / "run.sh",
                                           std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL="});
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no X terminal could be started here: " << e.what();
    }
    // The first frame has been read, and with it the modes set before it.
    ASSERT_TRUE(xterm_->wait_for_output(kCaption)) << escape_bytes(tail(xterm_->output()));
  }

  // The file's content once it has some, within the timeout.
  std::optional<std::string> wait_for_file(const std::string& name) const {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (auto text = tree_.read(name); text && !text->empty() && text->back() == '\n') return text;
      std::this_thread::sleep_for(20ms);
    }
    return tree_.read(name);
  }

  // Alt+F then X: File > Exit.
  ::testing::AssertionResult exit_by_alt_f_x() const {
    xterm_->type_keys({"alt+f", "x"});
    const auto status = wait_for_file("status");
    if (status != "0\n") {
      return ::testing::AssertionFailure()
             << "exit status " << escape_bytes(status) << "; xterm read last "
             << escape_bytes(tail(xterm_->output()));
    }
    if (!xterm_->wait_for_output("AFTER")) {
      return ::testing::AssertionFailure() << "the shell went on to nothing";
    }
    return ::testing::AssertionSuccess();
  }

  ScratchDir tree_;
  std::unique_ptr<XTerminal> xterm_;
};

TEST_F(InXterm, AltFThenXEndsTheProgramAndXtermsOwnAltComesBack) {
  ASSERT_TRUE(exit_by_alt_f_x());
  EXPECT_EQ(read_autoexec(tree_), sample_file("AUTOEXEC.BAT")) << "nothing typed into the files";
  EXPECT_EQ(read_config(tree_), sample_file("CONFIG.SYS"));
  // xterm's own setting again: Alt+F as the eighth bit, "æ" in UTF-8.
  xterm_->type_keys({"alt+f"});
  EXPECT_EQ(wait_for_file("keys"), " c3 a6\n");
}

TEST_F(InXterm, TheExitLeavesXtermsOwnColours) {
  ASSERT_TRUE(exit_by_alt_f_x());
  // xterm's default background is white: the cleared screen is white but for the few glyphs
  // of the shell's line and the cursor, never the black of a background colour set.
  const auto deadline = Clock::now() + 5s;
  double white = 0;
  while (Clock::now() < deadline) {
    const std::optional<Pixels> shot = xterm_->screenshot();
    ASSERT_TRUE(shot) << "no screenshot of the window";
    white = shot->share_of(0xFFFFFF);
    if (white > 0.9) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(white, 0.9) << "share of the window in xterm's white background";
}

}  // namespace
}  // namespace bootduet::e2e
