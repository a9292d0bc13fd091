// The report's key wait on a pseudo-terminal: one whole key, unechoed, typeahead discarded, and
// the settings back afterwards even when a signal ends the wait.
#include "terminal/key_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/signals.h"
#include "tests/support/pseudo_terminal.h"

namespace bootduet::terminal {
namespace {

using namespace std::chrono_literals;

using test_support::PseudoTerminal;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout gives 0 and a failed poll gives -1, so both count as not readable.
  return ::poll(&p, 1, 50) > 0;
}

TEST(KeyWait, DiscardsTypeaheadTakesOneWholeKeyUnechoedAndRestoresTheTerminal) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  pty.type("typed ahead");
  pty.shown();

  std::thread typist([&pty] {
    // The keys must come after the 100 ms pause and the flush that follows it. Sent sooner, they
    // would be flushed too, and the read would block with nothing left to end it.
    std::this_thread::sleep_for(300ms);
    // The wait reads the ESC as its key and leaves the other five bytes to the drain.
    pty.type("\x1b[1;5A");  // Ctrl+Up: one key of several bytes
  });
  const auto start = std::chrono::steady_clock::now();
  wait_for_key_discarding_typeahead(pty.slave(), 100ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  typist.join();

  // Taking typeahead as the key would end the wait soon after the 100 ms pause. The 50 ms below
  // the typist's 300 allows for its sleep starting before the clock is read.
  EXPECT_GE(waited, 250ms) << "the typed-ahead keys must not count as the key";
  EXPECT_FALSE(readable(pty.slave())) << "the rest of the sequence is drained";
  EXPECT_EQ(pty.shown().find("[1;5A"), std::string::npos) << "the key is not echoed";
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(KeyWait, ReturnsAtOnceWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto start = std::chrono::steady_clock::now();
  // A pipe has no terminal settings, so tcgetattr fails and the call returns before its 100 ms
  // sleep.
  wait_for_key_discarding_typeahead(fds[0], 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(KeyWait, EndingSignalDuringTheWaitRestoresTheTerminal) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child waits on this test's terminal
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  EXPECT_EXIT(
      {
        host::install_run_signal_handlers();
        std::thread([] {
          // Well past the 10 ms pause, so the signal lands while the read is blocked with echo
          // off.
          std::this_thread::sleep_for(200ms);
          ::kill(::getpid(), SIGTERM);
        }).detach();
        wait_for_key_discarding_typeahead(pty.slave(), 10ms);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  // The forked child changed the same terminal, so its settings can be checked from here.
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace bootduet::terminal
