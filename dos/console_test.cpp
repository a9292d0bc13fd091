/*
 * Checks how the console code tells a terminal from redirected streams, and how it writes standard
 * output. Each check runs in a death-test child, because it replaces descriptors 0 and 1, which
 * the test runner itself needs. The child calls the function under test, turns the answer into an
 * exit status and leaves through _exit; the parent compares that status with 0.
 */
#include "dos/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dos/signals.h"

namespace bootduet::dos {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the test types on the master, the code under test reads the slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt; on failure the descriptors keep -1,
    // which ok() reports and the destructor skips.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal showed since the last call.
  std::string shown() const {
    std::string text;
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    // Output counts as finished after 50 ms of silence.
    while (::poll(&p, 1, 50) > 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

class ConsoleDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary afresh for the child instead of forking a process
  // that may already hold threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConsoleDeathTest, TheNullDeviceCountsAsRedirectedAndATerminalDoesNot) {
  EXPECT_EXIT(
      {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        const ConsoleState state = probe_console();
        ::_exit(state.stdin_redirected && state.stdout_redirected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        PseudoTerminal pty;
        ::dup2(pty.slave(), STDIN_FILENO);
        ::dup2(pty.slave(), STDOUT_FILENO);
        const ConsoleState state = probe_console();
        ::_exit(!state.stdin_redirected && !state.stdout_redirected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleDeathTest, WritesEveryByteAndSurvivesAClosedOutput) {
  // 200000 bytes are more than a Linux pipe holds by default, so the write must go on while the
  // reader drains it. Both write ends close before the join, or the reader would never see the
  // end.
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        ::dup2(fds[1], STDOUT_FILENO);
        const std::string big(200000, 'b');
        std::size_t got = 0;
        std::thread reader([&] {
          char buffer[4096];
          ssize_t n;
          while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            got += static_cast<std::size_t>(n);
        });
        const bool all = write_stdout(big);
        ::close(fds[1]);
        ::close(STDOUT_FILENO);
        reader.join();
        ::_exit(all && got == big.size() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With no reader left the write fails. Death by SIGPIPE would not match exit code 0, so the
  // child must survive and get false.
  EXPECT_EXIT(
      {
        install_run_signal_handlers();
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::_exit(write_stdout("report") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bootduet::dos
