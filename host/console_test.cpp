/*
 * Checks the console probe and the writing to standard output in child processes, because each
 * case replaces standard descriptors that the test runner itself needs. A child reports through
 * its exit code alone: 0 when what it saw was right, 1 when it was not, 2 when it could not make a
 * pipe. The probe meets the null device and a pseudo-terminal, the writer a pipe that is being
 * read and one without a reader.
 */
#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/signals.h"
#include "tests/support/pseudo_terminal.h"

namespace bootduet::host {
namespace {

using namespace std::chrono_literals;

using test_support::PseudoTerminal;

class ConsoleDeathTest : public ::testing::Test {
 protected:
  // This style runs the test binary anew for each child instead of carrying on from a bare fork.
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
  // 200,000 bytes are more than a Linux pipe holds by default (65,536), so the write can finish
  // only while the thread drains the other end.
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
          // read returns 0 only when no write end is open, so both fds[1] and its copy on standard
          // output are closed before the join, which would otherwise wait forever.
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
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process, so exit
  // code 0 needs both a child that outlives the signal and a write_stdout that returns false.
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
}  // namespace bootduet::host
