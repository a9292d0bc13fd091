/*
 * Installs the run's signal handlers and keeps the global record they act on. Ordinary code fills
 * an entry through the set and mark functions and drops it through the clear ones, each under a
 * SignalBlock. A handler looks at the flags, restores what is registered and unlinks the marked
 * file. Ending signals then exit at once, while crash signals are raised again with their default
 * action.
 */
#include "dos/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace bootduet::dos {

namespace {

// The one piece of process-wide state: signal handlers can reach nothing else. Updates happen
// with the handled signals blocked, so a handler never sees a half-written entry.
struct SignalState {
  volatile sig_atomic_t has_terminal = 0;
  int terminal_fd = -1;
  struct termios terminal_saved {};
  char reset_bytes[512] = {};
  std::size_t reset_size = 0;

  volatile sig_atomic_t has_input = 0;
  int input_fd = -1;
  struct termios input_saved {};

  volatile sig_atomic_t has_temp_file = 0;
  char temp_file[PATH_MAX] = {};
};
SignalState g_state;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  for (const int sig : kCrashSignals) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe from here to the handlers' end.
void restore_terminal() {
  // Input goes first because the return below, taken when no terminal is registered, would skip
  // it.
  if (g_state.has_input) ::tcsetattr(g_state.input_fd, TCSANOW, &g_state.input_saved);
  if (!g_state.has_terminal) return;
  std::size_t done = 0;
  while (done < g_state.reset_size) {
    const ssize_t n =
        ::write(g_state.terminal_fd, g_state.reset_bytes + done, g_state.reset_size - done);
    // An error or a write of nothing ends the loop, since repeating it could spin forever; the
    // saved settings are still applied afterwards.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::tcsetattr(g_state.terminal_fd, TCSANOW, &g_state.terminal_saved);
}

void remove_temp_file() {
  if (g_state.has_temp_file) ::unlink(g_state.temp_file);
}

// Leaves through _exit, so no destructor or atexit handler runs in signal context. SIGTERM, 15,
// gives status 143.
void on_ending_signal(int sig) {
  restore_terminal();
  remove_temp_file();
  ::_exit(128 + sig);
}

void on_crash_signal(int sig) {
  restore_terminal();
  remove_temp_file();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  // A signal is blocked while its own handler runs, so the raise below would only stay pending.
  // Unblocked, and with the default action back, it ends the process by the real signal, which the
  // parent can see.
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(sig);
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals();  // one handler at a time
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

void install_run_signal_handlers() {
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
  for (const int sig : {SIGINT, SIGQUIT, SIGPIPE}) set_handler(sig, SIG_IGN);
  for (const int sig : kEndingSignals) set_handler(sig, on_ending_signal);
  for (const int sig : kCrashSignals) set_handler(sig, on_crash_signal);
}

SignalBlock::SignalBlock() {
  // Crash signals stay open: blocking them would only turn a crash into a silent kill.
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

// Puts back the whole earlier mask rather than unblocking the two signals, so a nested block
// leaves the outer one in force.
SignalBlock::~SignalBlock() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void set_terminal_restore(int fd, const struct termios& saved, std::string_view reset_bytes) {
  const SignalBlock block;
  // The flag drops before the fields change and rises after them, because SignalBlock does not
  // hold off crash signals.
  g_state.has_terminal = 0;
  g_state.terminal_fd = fd;
  g_state.terminal_saved = saved;
  g_state.reset_size = std::min(reset_bytes.size(), sizeof g_state.reset_bytes);
  std::memcpy(g_state.reset_bytes, reset_bytes.data(), g_state.reset_size);
  g_state.has_terminal = 1;
}

void clear_terminal_restore() {
  const SignalBlock block;
  g_state.has_terminal = 0;
}

void set_input_restore(int fd, const struct termios& saved) {
  const SignalBlock block;
  g_state.has_input = 0;
  g_state.input_fd = fd;
  g_state.input_saved = saved;
  g_state.has_input = 1;
}

void clear_input_restore() {
  const SignalBlock block;
  g_state.has_input = 0;
}

void mark_pending_temp_file(std::string_view path) {
  const SignalBlock block;
  // The old mark goes first, so a path that is too long leaves nothing marked rather than the
  // previous file.
  g_state.has_temp_file = 0;
  // A path too long to hold cannot be removed from the handler; it is left unmarked.
  if (path.size() >= sizeof g_state.temp_file) return;
  std::memcpy(g_state.temp_file, path.data(), path.size());
  // A string_view need not be terminated but unlink needs it; the length check above left room for
  // this byte.
  g_state.temp_file[path.size()] = '\0';
  g_state.has_temp_file = 1;
}

void clear_pending_temp_file() {
  const SignalBlock block;
  g_state.has_temp_file = 0;
}

}  // namespace bootduet::dos
