/*
 * Runs a command inside a tmux server of its own and controls it through the tmux command line.
 * The constructor makes a private folder and starts a session whose shell runs the command, writes
 * its exit code to a file there and then sleeps. Input goes in through send-keys, the screen comes
 * back through capture-pane, and the wait functions poll the screen or the exit file until a
 * condition or a deadline is met. run_tmux turns a failing tmux command into an exception;
 * shut_down swallows such exceptions, because it serves both the destructor and a failing
 * constructor.
 */
#include "tests/harness/tmux_session.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/harness/process.h"

namespace bootduet::e2e {
namespace {

constexpr auto kPollInterval = 20ms;
// One fixed session name is enough, because each TmuxSession talks to a server on its own socket.
constexpr const char* kTarget = "e2e";

// The process id separates test processes running side by side, and the random part separates
// sessions within one process.
std::string unique_socket_name() {
  std::random_device random;
  std::ostringstream name;
  name << "bootduet-e2e-" << getpid() << "-" << std::hex << random() << random();
  return name.str();
}

std::string make_private_dir() {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string and holds
  // the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "bootduet-e2e-tmux-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The processes still in session `sid`, read from /proc (field 6 of each stat line).
std::vector<pid_t> session_processes(pid_t sid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then simply passed over.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain blanks or parentheses, so the
    // fields are counted from the last one. From "42 (a) b) S 1 42 42" the rest is " S 1 42 42":
    // state S, parent 1, group 42, session 42.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    // A zombie has already ended and can write nothing more, so counting it would only prolong the
    // wait in shut_down.
    if (fields >> state >> ppid >> pgrp >> session && session == sid && state != 'Z') {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

std::string status_file(const std::string& dir) {
  return dir + "/status";
}

// Builds the line for the pane's shell. Quoting aside, argv {ls, -l} with status path /t/status
// gives: ls -l; echo $? >/t/status; exec sleep 86400. The echo must follow the program directly,
// or $? would belong to another command. The final exec keeps the pane occupied under the same
// process id.
std::string shell_command(const Launch& launch, const std::string& status_path) {
  std::string program;
  for (const auto& word : launch.argv) program += (program.empty() ? "" : " ") + shell_quote(word);
  if (!launch.stdout_path.empty()) program += " >" + shell_quote(launch.stdout_path);
  if (!launch.stdin_path.empty()) program += " <" + shell_quote(launch.stdin_path);
  if (!launch.stderr_path.empty()) program += " 2>" + shell_quote(launch.stderr_path);

  std::string command;
  // The text is an argument to the %s format, so percent signs and backslashes in it print
  // unchanged. The redirections belong to the program alone, so this text reaches the terminal
  // even when stdout_path is set.
  if (!launch.text_before.empty())
    command += "printf '%s' " + shell_quote(launch.text_before) + "; ";
  return command + program + "; echo $? >" + shell_quote(status_path) + "; exec sleep 86400";
}

}  // namespace

TmuxSession::TmuxSession(Launch launch)
    : socket_(unique_socket_name()),
      private_dir_(make_private_dir()),
      width_(launch.width),
      height_(launch.height) {
  const std::string dir =
      launch.working_dir.empty() ? std::filesystem::current_path().string() : launch.working_dir;
  // Options are set before the session exists: no status line, a plain shell, and should the
  // shell itself die, the pane stays with its last screen (an empty dead-pane message adds no
  // line).
  constexpr std::pair<const char*, const char*> kOptions[] = {{"remain-on-exit", "on"},
                                                              {"remain-on-exit-format", ""},
                                                              {"status", "off"},
                                                              {"default-shell", "/bin/sh"}};
  // Everything goes into one tmux call, chained by ";" arguments: a server without a session would
  // exit by default before a second call could set its options.
  std::vector<std::string> args = {"start-server"};
  for (const auto& [name, value] : kOptions)
    args.insert(args.end(), {";", "set", "-g", name, value});
  args.insert(args.end(),
              {";", "new-session", "-d", "-s", kTarget, "-x", std::to_string(width_), "-y",
               std::to_string(height_), "-c", dir, "-e", "LANG=C.UTF-8", "-e",
               "XDG_STATE_HOME=" + state_home(), shell_command(launch, status_file(private_dir_))});
  try {
    run_tmux(args);
    // The socket's folder depends on the user and the environment, so tmux is asked for the full
    // path, which shut_down later removes.
    socket_path_ = run_tmux({"display", "-p", "#{socket_path}"});
    if (socket_path_.ends_with('\n')) socket_path_.pop_back();
  } catch (...) {
    shut_down();  // no destructor runs for a constructor that throws
    throw;
  }
}

TmuxSession::~TmuxSession() {
  shut_down();
}

void TmuxSession::shut_down() noexcept {
  // The pane's shell leads a session of its own. The server's end hangs it up, and the program
  // in it may still be keeping unsaved typing in the private folder: the folder goes only once
  // that session is empty, so nothing is made again in it after it was removed.
  pid_t pane_session = 0;
  // The pane's process id can only be asked for while the server lives. If that fails it stays 0,
  // and both the wait and the kill below are skipped.
  try {
    pane_session = static_cast<pid_t>(std::stol(run_tmux({"display", "-p", "#{pane_pid}"})));
  } catch (...) {
  }
  try {
    run_process({"tmux", "-L", socket_, "kill-server"});
  } catch (...) {
  }
  // 500 polls of 20 ms give the session about ten seconds to end by itself.
  for (int polls = 0; pane_session > 0 && polls < 500 && !session_processes(pane_session).empty();
       ++polls)
    std::this_thread::sleep_for(kPollInterval);
  // A program that did not end by then is stuck: it is killed, so no test leaves one running.
  for (const pid_t stuck :
       pane_session > 0 ? session_processes(pane_session) : std::vector<pid_t>{})
    ::kill(stuck, SIGKILL);
  // The error_code overloads report a failed removal instead of throwing, which matters in a
  // noexcept function.
  std::error_code ignored;
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
  std::filesystem::remove_all(private_dir_, ignored);
}

std::string TmuxSession::run_tmux(const std::vector<std::string>& args) const {
  // The private socket name keeps the user's own tmux server out of the test, and /dev/null as
  // configuration keeps out the user's settings.
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = run_process(argv);
  if (result.exit_code != 0) {
    throw std::runtime_error("tmux " + args.front() + " failed: " + result.output);
  }
  return result.output;
}

void TmuxSession::send_keys(std::initializer_list<std::string> keys) const {
  std::vector<std::string> args = {"send-keys", "-t", kTarget};
  args.insert(args.end(), keys.begin(), keys.end());
  run_tmux(args);
}

// For "a;b" this makes three calls: the literal a, an escaped semicolon, the literal b. The "--"
// lets a piece begin with a dash without being read as an option. Empty text sends nothing.
void TmuxSession::send_text(const std::string& text) const {
  // A trailing ';' would read as tmux's command separator; typed one byte at a time it is safe.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(';', start);
    end = end == std::string::npos ? text.size() : end;
    if (end > start)
      run_tmux({"send-keys", "-t", kTarget, "-l", "--", text.substr(start, end - start)});
    if (end < text.size()) run_tmux({"send-keys", "-t", kTarget, "\\;"});
    // Steps over the semicolon just sent; after the last piece it lands beyond the size and ends
    // the loop.
    start = end + 1;
  }
}

void TmuxSession::send_bytes(std::string_view bytes) const {
  std::vector<std::string> args = {"send-keys", "-t", kTarget, "-H"};
  for (const char c : bytes) {
    char hex[4];
    // Without the cast a byte such as 0x9b could be sign-extended where char is signed, and print
    // as ffffff9b instead of 9b.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    args.emplace_back(hex);
  }
  run_tmux(args);
}

void TmuxSession::resize(int width, int height) {
  run_tmux(
      {"resize-window", "-t", kTarget, "-x", std::to_string(width), "-y", std::to_string(height)});
  // Stored only after tmux has accepted the size, since run_tmux throws otherwise. capture parses
  // with these numbers, so they must match the pane.
  width_ = width;
  height_ = height;
}

Screen TmuxSession::capture() const {
  const std::string out =
      run_tmux({"capture-pane", "-p", "-e", "-N", "-t", kTarget, ";", "display", "-p", "-t",
                kTarget, "#{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on}"});
  // The last line is the state; everything before it is the pane, one line per row.
  const size_t state_end = out.size() - (out.ends_with('\n') ? 1 : 0);
  // For "ab\ncd\n1 0 1 0\n" state_end is 13 and the search finds the line feed at 5: the pane is
  // "ab\ncd" and the state line starts at 6. With no such line feed the pane is empty and the
  // whole output is the state.
  const size_t state_start = out.rfind('\n', state_end - 1);
  const std::string_view pane =
      std::string_view(out).substr(0, state_start == std::string::npos ? 0 : state_start);
  Screen screen = parse_capture(pane, width_, height_);
  std::istringstream state(out.substr(state_start == std::string::npos ? 0 : state_start + 1));
  int visible = 0;
  int alternate = 0;
  state >> screen.cursor.x >> screen.cursor.y >> visible >> alternate;
  screen.cursor.visible = visible != 0;
  screen.alternate_on = alternate != 0;
  return screen;
}

std::optional<int> TmuxSession::exit_status() const {
  std::ifstream file(status_file(private_dir_));
  std::string line;
  // The shell writes the number and a line end; without the line end it is still writing.
  if (std::getline(file, line) && !file.eof()) return std::stoi(line);
  return std::nullopt;
}

bool TmuxSession::running() const {
  return !exit_status().has_value();
}

::testing::AssertionResult TmuxSession::wait_until(
    const std::function<bool(const Screen&)>& predicate, std::chrono::milliseconds timeout,
    const std::string& what) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const Screen screen = capture();
    if (predicate(screen)) return ::testing::AssertionSuccess();
    // The deadline is checked after the predicate, so even a timeout of zero looks at the screen
    // once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " ms waiting for " << what << "; screen:\n"
             << screen.dump();
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

::testing::AssertionResult TmuxSession::wait_for_text(const std::string& utf8,
                                                      std::chrono::milliseconds timeout) const {
  return wait_until([&](const Screen& s) { return s.find(utf8).has_value(); }, timeout,
                    "\"" + utf8 + "\"");
}

::testing::AssertionResult TmuxSession::wait_settled(std::chrono::milliseconds quiet,
                                                     std::chrono::milliseconds timeout) const {
  const auto start = std::chrono::steady_clock::now();
  Screen last = capture();
  auto stable_since = start;
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    const Screen now_screen = capture();
    const auto now = std::chrono::steady_clock::now();
    // Any change to the cells, the cursor or the buffer restarts the quiet period, but not the
    // overall timeout. With quiet at 300 ms and a last change seen at 200 ms, success comes at 500
    // ms at the earliest.
    if (!now_screen.same_cells(last) || now_screen.cursor != last.cursor ||
        now_screen.alternate_on != last.alternate_on) {
      last = now_screen;
      stable_since = now;
    } else if (now - stable_since >= quiet) {
      return ::testing::AssertionSuccess();
    }
    if (now - start >= timeout) {
      return ::testing::AssertionFailure() << "screen never settled; last screen:\n" << last.dump();
    }
  }
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only the status file is read here, so waiting for the exit makes no tmux calls.
    if (auto status = exit_status()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace bootduet::e2e
