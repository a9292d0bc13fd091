/*
 * Starts a program on a pseudo-terminal and follows what it draws, with helpers that judge the
 * terminal's settings and output afterwards. A Launch is built first, BootduetRun adds a state
 * directory to it and starts the session, and the chunks read from the session then go through
 * take(), which logs the raw bytes and updates the screen model. Nothing reads in the background:
 * the screen and the log move on only while wait_for, pump, settle or wait_exit runs, so a test
 * must call one of them before it looks at either.
 */
#include "tests/faults/bootduet_pty.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace bootduet::pty {

std::string bootduet_binary() {
  return BOOTDUET_BINARY;
}

void write_small_files(const test_support::ScratchDir& dir) {
  dir.write("AUTOEXEC.BAT", kSmallAutoexec);
  dir.write("CONFIG.SYS", kSmallConfig);
}

// The caption itself names both files, so the labels are looked for in row 23 alone; a search of
// the whole screen would be satisfied by the caption. Rows count from 0, which makes this the last
// but one of the default 25.
bool shows_editor(const ScreenModel& screen) {
  const std::string labels = screen.row(23);
  return screen.row(0).find("Edit CONFIG.SYS and AUTOEXEC.BAT Files") != std::string::npos &&
         labels.find("AUTOEXEC.BAT") != std::string::npos &&
         labels.find("CONFIG.SYS") != std::string::npos;
}

bool shows_load_error(const ScreenModel& screen) {
  return screen.contains("An error has occurred.") && screen.contains("OK") &&
         !screen.contains("Edit CONFIG.SYS and AUTOEXEC.BAT Files");
}

Launch bootduet_launch(const std::filesystem::path& dir, std::vector<std::string> args, int columns,
                       int rows, const std::string& locale) {
  Launch launch;
  launch.argv.push_back(bootduet_binary());
  for (std::string& a : args) launch.argv.push_back(std::move(a));
  launch.env = {"LANG=" + locale, "LC_ALL=" + locale, "TERM=xterm-256color", "HOME=/nonexistent",
                "PATH=/usr/bin:/bin"};
  launch.cwd = dir.string();
  launch.columns = columns;
  launch.rows = rows;
  return launch;
}

BootduetRun::BootduetRun(const std::filesystem::path& dir, std::vector<std::string> args,
                         int columns, int rows, const std::string& locale)
    : BootduetRun(bootduet_launch(dir, std::move(args), columns, rows, locale)) {}

// The order of the members matters: with_state_home reads state_home_ while session_ is being
// initialised, so state_ and state_home_ must be declared before it.
BootduetRun::BootduetRun(const Launch& launch)
    : state_home_(state_.path("state")),
      session_(with_state_home(launch)),
      screen_(launch.columns, launch.rows) {}

Launch BootduetRun::with_state_home(Launch launch) const {
  const bool named = std::any_of(launch.env.begin(), launch.env.end(), [](const std::string& e) {
    return e.starts_with("XDG_STATE_HOME=");
  });
  if (!named) launch.env.push_back("XDG_STATE_HOME=" + state_home_.string());
  return launch;
}

void BootduetRun::take(const Chunk& chunk) {
  output_ += chunk.bytes;
  // Whatever the model returns for these bytes goes back to the program as input, the way a
  // terminal answers a query.
  session_.send(screen_.feed(chunk.bytes));
}

void BootduetRun::resize(int columns, int rows) {
  session_.resize(columns, rows);
  screen_.resize(columns, rows);
}

bool BootduetRun::wait_for(const std::function<bool(const ScreenModel&)>& done,
                           std::chrono::milliseconds timeout) {
  const Clock::time_point until = Clock::now() + timeout;
  // The condition is tested before any read, so a screen that already satisfies it succeeds even
  // with a zero timeout, and the last chunk is still judged before a closed session gives false.
  while (!done(screen_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms || session_.closed()) return false;
    // Slices of at most 50ms bring the loop back to the deadline and the closed check.
    if (auto chunk = session_.read(std::min(left, 50ms))) take(*chunk);
  }
  return true;
}

void BootduetRun::pump(std::chrono::milliseconds timeout) {
  if (auto chunk = session_.read(timeout)) take(*chunk);
}

void BootduetRun::settle(std::chrono::milliseconds quiet) {
  for (const Chunk& chunk : read_until_quiet(session_, quiet, 5s)) take(chunk);
}

std::optional<int> BootduetRun::wait_exit(std::chrono::milliseconds timeout) {
  // Reads the output on the way, so the last bytes the program wrote reach the screen too.
  const Clock::time_point until = Clock::now() + timeout;
  while (true) {
    // The status is polled before the deadline is looked at, so a zero timeout still notices a
    // program that has ended. The drain stops at the first 10ms without a chunk.
    if (const auto status = session_.wait_exit(0ms)) {
      while (const auto chunk = session_.read(10ms)) take(*chunk);
      return status;
    }
    if (Clock::now() >= until) return std::nullopt;
    if (const auto chunk = session_.read(5ms)) take(*chunk);
  }
}

std::optional<int> BootduetRun::exit_by_menu() {
  // The literal is split because "\x1bf" would read the f as a third hex digit. settle() lets the
  // menu open before its key is sent.
  send(
      "\x1b"
      "f");
  settle();
  send("x");
  return wait_exit();
}

::testing::AssertionResult exited_with_zero(const std::optional<int>& status) {
  if (!status) return ::testing::AssertionFailure() << "the program is still running";
  // WEXITSTATUS means something only after a normal exit; a death by signal is reported as the raw
  // wait status.
  if (!WIFEXITED(*status)) return ::testing::AssertionFailure() << "wait status " << *status;
  if (WEXITSTATUS(*status) != 0) {
    return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(*status);
  }
  return ::testing::AssertionSuccess();
}

std::string fresh_terminal_settings() {
  int master = -1;
  int slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return "openpty failed";
  std::string settings = stty_settings(name);
  // The slave stays open until stty has read the settings by name.
  close(slave);
  close(master);
  return settings;
}

::testing::AssertionResult gave_the_screen_back(const std::string& output) {
  // Each pair is the sequence that needs undoing, then the one that undoes it. For the cursor that
  // is hide (25l), then show (25h); mode 1036 is undone by a restore (r), not a reset (l).
  constexpr std::pair<std::string_view, std::string_view> kModes[] = {
      {"\x1b[?1049h", "\x1b[?1049l"}, {"\x1b[?1000h", "\x1b[?1000l"},
      {"\x1b[?1002h", "\x1b[?1002l"}, {"\x1b[?1006h", "\x1b[?1006l"},
      {"\x1b[?2004h", "\x1b[?2004l"}, {"\x1b[?25l", "\x1b[?25h"},
      {"\x1b[?1036h", "\x1b[?1036r"}};
  for (const auto& [on, off] : kModes) {
    const std::size_t last_on = output.rfind(on);
    const std::size_t last_off = output.rfind(off);
    // The undoing sequence is required even if the first never appears, since the output may begin
    // after it. With on at 10 and 90 and off at 50 the check fails, as 90 > 50.
    if (last_off == std::string::npos || (last_on != std::string::npos && last_on > last_off)) {
      return ::testing::AssertionFailure()
             << "left on at the end: " << ::testing::PrintToString(std::string(on));
    }
  }
  // Each time the terminal's own Alt setting was saved it was given back, so what the terminal
  // holds at the end is its own (the output may begin after the save).
  const auto count = [&output](std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = output.find(s); at != std::string::npos; at = output.find(s, at + 1)) ++n;
    return n;
  };
  // More restores than saves are accepted: 0 saved and 1 restored passes, 2 saved and 1 restored
  // fails.
  if (count("\x1b[?1036s") > count("\x1b[?1036r")) {
    return ::testing::AssertionFailure()
           << "Alt's setting saved " << count("\x1b[?1036s") << " times, given back "
           << count("\x1b[?1036r") << " times";
  }
  return ::testing::AssertionSuccess();
}

// Errors from stty are part of the result through 2>&1, and the trailing newline is kept, so
// compare the string only with another from this function.
std::string stty_settings(const std::string& terminal) {
  std::string command = "stty -g -F " + terminal + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace bootduet::pty
