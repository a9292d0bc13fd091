// The real bootduet binary on a pseudo-terminal of our own, for faults that need the process at
// hand: its pid for signals and memory, its terminal for stty and window sizes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/pty_session.h"
#include "tests/faults/screen_model.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {

using namespace std::chrono_literals;

std::string bootduet_binary();

// The small pair of files most fault tests start the editor on.
inline constexpr const char* kSmallAutoexec = "@ECHO OFF\r\nPROMPT $P$G\r\n";
inline constexpr const char* kSmallConfig = "FILES=40\r\n";
void write_small_files(const test_support::ScratchDir& dir);

// The editor is up: caption in the top row, both labels on the row under the boxes.
bool shows_editor(const ScreenModel& screen);
// The load failed: the message box with its OK button.
bool shows_load_error(const ScreenModel& screen);

// bootduet `args` in `dir`, TERM=xterm-256color, LANG and LC_ALL set to `locale`, and nothing
// else of the test's environment. A BootduetRun adds XDG_STATE_HOME, unless the launch has it,
// so no rescue copy ever goes into a real home.
Launch bootduet_launch(const std::filesystem::path& dir, std::vector<std::string> args,
                       int columns = 80, int rows = 25, const std::string& locale = "C.UTF-8");

// A program on a terminal of its own, its output read into a screen model as it comes.
class BootduetRun {
 public:
  // bootduet as bootduet_launch starts it.
  BootduetRun(const std::filesystem::path& dir, std::vector<std::string> args, int columns = 80,
              int rows = 25, const std::string& locale = "C.UTF-8");
  explicit BootduetRun(const Launch& launch);

  PtySession& session() { return session_; }
  // The run's own scratch state directory (XDG_STATE_HOME) when the launch named none.
  const std::filesystem::path& state_home() const { return state_home_; }
  const ScreenModel& screen() const { return screen_; }
  // Every byte the program wrote to its terminal so far.
  const std::string& output() const { return output_; }
  void send(const std::string& keys) { session_.send(keys); }
  void resize(int columns, int rows);

  // Reads output into the screen until `done` holds; false when `timeout` passes first.
  bool wait_for(const std::function<bool(const ScreenModel&)>& done,
                std::chrono::milliseconds timeout = 5s);
  // Reads what output comes within `timeout` into the screen.
  void pump(std::chrono::milliseconds timeout);
  // Reads until no output comes for `quiet`.
  void settle(std::chrono::milliseconds quiet = 150ms);
  // The wait status once the program has ended.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s);
  // File > Exit by its keys (Alt+F, X), then the wait status as wait_exit gives it.
  std::optional<int> exit_by_menu();

 private:
  void take(const Chunk& chunk);
  Launch with_state_home(Launch launch) const;

  test_support::ScratchDir state_;  // made before the program starts, removed after it ended
  std::filesystem::path state_home_;
  PtySession session_;
  ScreenModel screen_;
  std::string output_;
};

// Success when the program has ended, and ended with exit code 0.
::testing::AssertionResult exited_with_zero(const std::optional<int>& status);

// `stty -g` of a terminal, by its name.
std::string stty_settings(const std::string& terminal);

// What a fresh pseudo-terminal is set to; a program's terminal starts out the same.
std::string fresh_terminal_settings();

// Success when `output` ends with the screen given back: the alternate screen left, mouse
// reports and bracketed paste off, the cursor shown, each after the last time it was turned on.
::testing::AssertionResult gave_the_screen_back(const std::string& output);

}  // namespace bootduet::pty
