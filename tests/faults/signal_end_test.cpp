// Signals from outside while the editor is up: an orderly end for SIGTERM and SIGHUP, the
// default action for a crash signal, nothing for the interrupt keys, and in every case the
// terminal's settings afterwards as they were before the program took it.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

// What a fresh pseudo-terminal is set to; the program's terminal starts out the same.
std::string fresh_terminal_settings() {
  int master = -1;
  int slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return "openpty failed";
  std::string settings = stty_settings(name);
  close(slave);
  close(master);
  return settings;
}

struct SignalCase {
  const char* name;
  int signal;
  bool ends_with_code;  // exit code 128 + signal; otherwise killed by the signal itself
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalEnd : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalEnd, TerminalSettingsComeBack) {
  const SignalCase& c = GetParam();
  test_support::ScratchDir tree;
  write_small_files(tree);
  const std::string before = fresh_terminal_settings();
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  const std::string terminal = run.session().slave_name();
  ASSERT_NE(stty_settings(terminal), before) << "the editor should have the terminal in raw mode";

  ASSERT_EQ(kill(run.session().pid(), c.signal), 0);
  const std::optional<int> status = run.wait_exit();
  ASSERT_TRUE(status) << "still running after " << c.name;
  if (c.ends_with_code) {
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 128 + c.signal);
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), c.signal);
  }
  EXPECT_EQ(stty_settings(terminal), before);
  EXPECT_EQ(tree.read("AUTOEXEC.BAT"), kSmallAutoexec) << "no signal saves";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, true},
                                           SignalCase{"SIGHUP", SIGHUP, true},
                                           SignalCase{"SIGSEGV", SIGSEGV, false},
                                           SignalCase{"SIGBUS", SIGBUS, false},
                                           SignalCase{"SIGABRT", SIGABRT, false}),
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
