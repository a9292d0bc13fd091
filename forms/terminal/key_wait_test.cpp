// The report's key wait on a pseudo-terminal: one whole key, unechoed, typeahead discarded, and
// the settings back afterwards even when a signal ends the wait.
#include "forms/terminal/key_wait.h"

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

#include "dos/signals.h"

namespace bootduet::forms {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the test types on the master, the code under test reads the slave.
class PseudoTerminal {
 public:
  // A constructor cannot use ASSERT, so a failed step just leaves slave_ at -1 and each test
  // checks ok() first. O_NOCTTY keeps the pair from becoming the test process's controlling
  // terminal.
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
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
    // A failure here leaves only type(); the calling test carries on.
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal showed since the last call.
  std::string shown() const {
    std::string text;
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    // Reads until nothing has come for 50 ms, so output that is slightly late is still collected.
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

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 50) > 0;
}

TEST(KeyWait, DiscardsTypeaheadTakesOneWholeKeyUnechoedAndRestoresTheTerminal) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  pty.type("typed ahead");
  // Throws away the echo of the typed-ahead text, so the later shown() holds only what appeared
  // from here on.
  pty.shown();

  std::thread typist([&pty] {
    // The delay lets the wait begin and discard the typeahead before the real key arrives.
    std::this_thread::sleep_for(300ms);
    pty.type("\x1b[1;5A");  // Ctrl+Up: one key of several bytes
  });
  const auto start = std::chrono::steady_clock::now();
  wait_for_key_discarding_typeahead(pty.slave(), 100ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  typist.join();

  // Less than the typist's 300 ms, because its sleep may have begun before `start` was taken.
  EXPECT_GE(waited, 250ms) << "the typed-ahead keys must not count as the key";
  EXPECT_FALSE(readable(pty.slave())) << "the rest of the sequence is drained";
  // The search leaves out the ESC, which a terminal may echo as `^[`.
  EXPECT_EQ(pty.shown().find("[1;5A"), std::string::npos) << "the key is not echoed";
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(KeyWait, ReturnsAtOnceWithoutATerminal) {
  int fds[2];
  // A pipe is no terminal, and its write end stays open during the call, so a blocking read would
  // hang instead of meeting the end of input.
  ASSERT_EQ(::pipe(fds), 0);
  const auto start = std::chrono::steady_clock::now();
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
  // The block runs in a forked child. The signal must end it with status 143 (128 + 15); a wait
  // that returned normally would reach `_exit(0)` and fail the test.
  EXPECT_EXIT(
      {
        dos::install_run_signal_handlers();
        std::thread([] {
          // Gives the main thread time to be inside the wait when the signal comes.
          std::this_thread::sleep_for(200ms);
          ::kill(::getpid(), SIGTERM);
        }).detach();
        wait_for_key_discarding_typeahead(pty.slave(), 10ms);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  // Parent and child share the one terminal, so the settings read here are those the child left
  // behind.
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace bootduet::forms
