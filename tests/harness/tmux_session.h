// Runs one command in a pseudo-terminal of a private tmux server and reads the terminal back:
// the screen's cells with colours, the cursor, the screen buffer and the command's exit code.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/screen.h"

namespace bootduet::e2e {

using namespace std::chrono_literals;

struct Launch {
  std::vector<std::string> argv;  // the command and its arguments, passed unchanged
  std::string working_dir;        // empty: the test's own
  int width = 80;
  int height = 25;
  std::string stdout_path;  // non-empty: standard output redirected to this file
  std::string stdin_path;   // non-empty: standard input redirected from this file
  std::string stderr_path;  // non-empty: standard error redirected to this file
  std::string text_before;  // printed on the terminal before the command starts
};

// The command runs under a shell that records its exit code in a file and then keeps the
// terminal open. So the exit code never depends on tmux seeing the process end (tmux 3.3a can
// miss a child's exit under load and leave it a zombie), and what the command left on the
// terminal, cursor visibility included, can still be read afterwards (tmux hides the cursor of
// a dead pane).

class TmuxSession {
 public:
  explicit TmuxSession(Launch launch);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names: "C-c", "M-f", "F10", "Enter", "Escape", "Tab", "BTab", "Up" ...
  void send_keys(std::initializer_list<std::string> keys) const;
  // Text typed as it stands (send-keys -l).
  void send_text(const std::string& text) const;
  // Raw bytes as a terminal would send them (mouse reports, bracketed paste), in one write.
  void send_bytes(std::string_view bytes) const;

  // Resizes the terminal, as a user dragging the window's edge would.
  void resize(int width, int height);

  // The screen with the cursor and the buffer flag, read in one go.
  Screen capture() const;
  Cursor cursor() const { return capture().cursor; }
  bool alternate_on() const { return capture().alternate_on; }
  bool running() const;

  // Polls about every 20 ms until the predicate holds for a fresh capture. On time-out the
  // failure message names `what` and shows the last screen.
  ::testing::AssertionResult wait_until(const std::function<bool(const Screen&)>& predicate,
                                        std::chrono::milliseconds timeout = 5s,
                                        const std::string& what = "condition") const;
  ::testing::AssertionResult wait_for_text(const std::string& utf8,
                                           std::chrono::milliseconds timeout = 5s) const;
  // Waits until screen and cursor have not changed for `quiet`: for checking that a key did
  // nothing, where no change can be awaited.
  ::testing::AssertionResult wait_settled(std::chrono::milliseconds quiet = 300ms,
                                          std::chrono::milliseconds timeout = 5s) const;
  // The command's XDG_STATE_HOME: a scratch directory of the session's own, so no rescue copy
  // goes into a real home.
  std::string state_home() const { return private_dir_ + "/state"; }
  // The command's exit code, or nothing if it is still running after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s) const;

 private:
  std::string run_tmux(const std::vector<std::string>& args) const;
  std::optional<int> exit_status() const;
  void shut_down() noexcept;

  std::string socket_;
  std::string socket_path_;  // tmux leaves the socket file behind when its server ends
  std::string private_dir_;  // holds the exit status file
  int width_;
  int height_;
};

}  // namespace bootduet::e2e
