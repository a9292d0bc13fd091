#include "host/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "dos/files.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::host {
namespace {

namespace fs = std::filesystem;

class SignalsDeathTest : public ::testing::Test {
 protected:
  // Forked, not re-executed: the child must see this test's tree, not a fresh one of its own.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  // In the child: handlers installed, and a restore record that says on stderr, where the test
  // can see it, that it was undone.
  static void undo_visibly(const void*) noexcept {
    constexpr char kSaid[] = "<terminal reset>";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  }
  static void install_with_visible_restore() {
    install_run_signal_handlers();
    static RestoreRegistration visible(RestoreRecord{&undo_visibly, nullptr});
  }

  test_support::ScratchDir tree_;
};

TEST_F(SignalsDeathTest, InterruptKeysBrokenPipesFileSizeAndTerminalAccessDoNotEndTheRun) {
  EXPECT_EXIT(
      {
        install_run_signal_handlers();
        for (const int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN}) ::raise(sig);
        ::_exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(SignalsDeathTest, TermAndHupEndInOrderWith128PlusTheSignal) {
  const std::string temp = tree_.path("BD000001.TMP").string();
  EXPECT_EXIT(
      {
        install_with_visible_restore();
        test_support::write_bytes(temp, "half a save");
        mark_pending_temp_file(::open(tree_.root().c_str(), O_PATH | O_DIRECTORY), "BD000001.TMP");
        ::raise(SIGTERM);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "<terminal reset>");
  EXPECT_FALSE(fs::exists(temp)) << "the pending temporary file is removed";
  EXPECT_EXIT(
      {
        install_with_visible_restore();
        ::raise(SIGHUP);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "<terminal reset>");
}

TEST_F(SignalsDeathTest, ClearedRestoreAndTempFileAreLeftAlone) {
  const std::string kept = tree_.path("KEPT.TXT").string();
  test_support::write_bytes(kept, "mine");
  EXPECT_EXIT(
      {
        install_run_signal_handlers();
        { const RestoreRegistration gone(RestoreRecord{&undo_visibly, nullptr}); }
        mark_pending_temp_file(::open(tree_.root().c_str(), O_PATH | O_DIRECTORY), "KEPT.TXT");
        clear_pending_temp_file();
        ::raise(SIGTERM);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^$");
  EXPECT_TRUE(fs::exists(kept));
}

// A save's temporary file is removed through its directory, wherever that has gone: here the
// directory is renamed while the file is pending, then two SIGTERMs come (the first waits in the
// pipe for a loop that is busy saving, so the second ends the run in the handler).
TEST_F(SignalsDeathTest, TheTemporaryFileGoesEvenAfterItsDirectoryWasRenamed) {
  tree_.write("boot/AUTOEXEC.BAT", "OLD\r\n");
  EXPECT_EXIT(
      {
        install_run_signal_handlers();
        const SignalListener listener;
        dos::Files files;
        const int handle = files.open_output(tree_.root().string() + "\\boot\\AUTOEXEC.BAT");
        files.write(handle, "NEW\r\n");
        if (tree_.listing("boot") == "AUTOEXEC.BAT") ::_exit(1);  // no file of the save's yet
        fs::rename(tree_.path("boot"), tree_.path("moved"));
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_EQ(tree_.listing("moved"), "AUTOEXEC.BAT");
  EXPECT_EQ(tree_.read("moved/AUTOEXEC.BAT"), "OLD\r\n");
}

// Crash signals, and the ending signals other than SIGTERM and SIGHUP, undo the restore records
// and then die of their signal, so the shell sees it.
TEST_F(SignalsDeathTest, CrashAndOtherEndingSignalsRestoreThenDieOfTheirSignal) {
  for (const int sig :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGALRM,
        SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    EXPECT_EXIT(
        {
          install_with_visible_restore();
          ::raise(sig);
          ::_exit(0);
        },
        ::testing::KilledBySignal(sig), "<terminal reset>")
        << sig;
  }
}

// With a loop listening, the handlers only pass signals on; the loop then ends the run itself.
TEST_F(SignalsDeathTest, AListeningLoopGetsTheSignalsAndEndsTheRunItself) {
  EXPECT_EXIT(
      {
        install_with_visible_restore();
        SignalListener listener;
        if (listener.fd() < 0) ::_exit(2);
        for (const int sig : {SIGTSTP, SIGUSR1, SIGWINCH, SIGCONT}) ::raise(sig);
        for (const int want : {SIGTSTP, SIGUSR1, SIGWINCH, SIGCONT}) {
          if (listener.next() != want) ::_exit(3);
        }
        if (listener.next()) ::_exit(4);
        end_by_signal(SIGUSR2);
      },
      ::testing::KilledBySignal(SIGUSR2), "<terminal reset>");
  EXPECT_EXIT(
      {
        install_with_visible_restore();
        const SignalListener listener;
        end_by_signal(SIGHUP);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "<terminal reset>");
  // A loop that does not take the first one (stuck writing, say) is not waited for again.
  EXPECT_EXIT(
      {
        install_with_visible_restore();
        const SignalListener listener;
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "<terminal reset>");
}

TEST_F(SignalsDeathTest, TermInTheMiddleOfASaveLeavesTheOldFileAndNoTemporaryFile) {
  tree_.write("AUTOEXEC.BAT", "OLD\r\n");
  const std::string dos_path = tree_.path("AUTOEXEC.BAT").string();
  EXPECT_EXIT(
      {
        install_run_signal_handlers();
        dos::Files files;
        files.write(files.open_output(dos_path), std::string(20000, 'n'));
        ::raise(SIGTERM);
        files.close_all();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "OLD\r\n");
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

}  // namespace
}  // namespace bootduet::host
