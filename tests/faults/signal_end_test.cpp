// Signals from outside while the editor is up: an orderly end for SIGTERM and SIGHUP, the
// default action for every other signal that ends a process, nothing for the interrupt keys and
// the harmless ones, and in every case the terminal afterwards as it was before the program
// took it: its settings, the normal screen, mouse reports off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

enum class Outcome {
  ExitCode,  // an orderly end: exit code 128 + signal
  Killed,    // the signal's own default action, which the shell also reports as 128 + signal
  Harmless,  // the editor runs on
};

struct SignalCase {
  const char* name;
  int signal;
  Outcome outcome;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

// The exit status as a shell's $? shows it.
int shell_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

class SignalEnd : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalEnd, TerminalComesBackWholeAndTheShellSeesTheSignal) {
  const SignalCase& c = GetParam();
  test_support::ScratchDir tree;
  write_small_files(tree);
  const std::string before = fresh_terminal_settings();
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  const std::string terminal = run.session().slave_name();
  ASSERT_NE(stty_settings(terminal), before) << "the editor should have the terminal in raw mode";

  ASSERT_EQ(kill(run.session().pid(), c.signal), 0);
  if (c.outcome == Outcome::Harmless) {
    EXPECT_FALSE(run.wait_exit(300ms)) << c.name << " ended the run";
    EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
    return;
  }
  const std::optional<int> status = run.wait_exit();
  ASSERT_TRUE(status) << "still running after " << c.name;
  EXPECT_EQ(shell_status(*status), 128 + c.signal);
  if (c.outcome == Outcome::ExitCode) {
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), c.signal);
  }
  EXPECT_EQ(stty_settings(terminal), before);
  run.settle(20ms);
  EXPECT_TRUE(gave_the_screen_back(run.output()));
  EXPECT_EQ(tree.read("AUTOEXEC.BAT"), kSmallAutoexec) << "no signal saves";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, Outcome::ExitCode},
                                           SignalCase{"SIGHUP", SIGHUP, Outcome::ExitCode},
                                           SignalCase{"SIGSEGV", SIGSEGV, Outcome::Killed},
                                           SignalCase{"SIGBUS", SIGBUS, Outcome::Killed},
                                           SignalCase{"SIGABRT", SIGABRT, Outcome::Killed},
                                           SignalCase{"SIGTRAP", SIGTRAP, Outcome::Killed},
                                           SignalCase{"SIGSYS", SIGSYS, Outcome::Killed},
                                           SignalCase{"SIGUSR1", SIGUSR1, Outcome::Killed},
                                           SignalCase{"SIGUSR2", SIGUSR2, Outcome::Killed},
                                           SignalCase{"SIGALRM", SIGALRM, Outcome::Killed},
                                           SignalCase{"SIGVTALRM", SIGVTALRM, Outcome::Killed},
                                           SignalCase{"SIGPROF", SIGPROF, Outcome::Killed},
                                           SignalCase{"SIGXCPU", SIGXCPU, Outcome::Killed},
                                           SignalCase{"SIGIO", SIGIO, Outcome::Killed},
                                           SignalCase{"SIGPWR", SIGPWR, Outcome::Killed},
                                           SignalCase{"SIGSTKFLT", SIGSTKFLT, Outcome::Killed},
                                           SignalCase{"SIGRTMIN", SIGRTMIN, Outcome::Killed},
                                           SignalCase{"SIGPIPE", SIGPIPE, Outcome::Harmless},
                                           SignalCase{"SIGXFSZ", SIGXFSZ, Outcome::Harmless},
                                           SignalCase{"SIGTTOU", SIGTTOU, Outcome::Harmless}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignalEnd, InterruptAndQuitSignalsLeaveTheEditorRunning) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  kill(run.session().pid(), SIGINT);
  kill(run.session().pid(), SIGQUIT);
  EXPECT_FALSE(run.wait_exit(300ms)) << "an interrupt signal ended the run";
  EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
}

}  // namespace
}  // namespace bootduet::pty
