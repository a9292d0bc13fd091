#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/retrying.h"

namespace bootduet::host {

namespace {

constexpr int kMaxRecords = 4;

// The one piece of process-wide state: signal handlers can reach nothing else. Updates happen
// with the handled signals blocked, so a handler never sees a half-written entry.
struct SignalState {
  volatile sig_atomic_t wake_fd = -1;     // the listening loop's pipe, -1 when none listens
  volatile sig_atomic_t continued = 0;    // counts SIGCONTs, so a stop can tell it happened
  volatile sig_atomic_t ending_sent = 0;  // an ending signal waits in the pipe for the loop

  RestoreRecord records[kMaxRecords] = {};
  volatile sig_atomic_t record_used[kMaxRecords] = {};

  volatile sig_atomic_t has_temp_file = 0;
  volatile sig_atomic_t temp_directory = -1;
  char temp_file[NAME_MAX + 1] = {};
};
SignalState g_state;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Signals whose default ends the process and that come from outside, at any moment.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kLoopSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kIgnoredSignals[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN};

bool is_ending(int sig) {
  for (const int s : kEndingSignals) {
    if (s == sig) return true;
  }
  return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

template <typename F>
void for_each_ending(F f) {
  for (const int sig : kEndingSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

sigset_t asynchronous_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&set](int sig) { sigaddset(&set, sig); });
  for (const int sig : kLoopSignals) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe from here to the handlers' end.
void undo_records() {
  for (int i = kMaxRecords - 1; i >= 0; --i) {
    if (!g_state.record_used[i]) continue;
    g_state.record_used[i] = 0;  // once only, even if the undo itself crashes
    g_state.records[i].undo(g_state.records[i].context);
  }
}

void remove_temp_file() {
  if (g_state.has_temp_file) ::unlinkat(g_state.temp_directory, g_state.temp_file, 0);
}

void take_default_action(int sig) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(sig);
}

[[noreturn]] void end_now(int sig) {
  undo_records();
  remove_temp_file();
  // The design's orderly end: these two exit with a code; the rest die of their signal.
  if (sig != SIGTERM && sig != SIGHUP) take_default_action(sig);
  ::_exit(128 + sig);
}

bool deliver_to_loop(int sig) {
  const int fd = g_state.wake_fd;
  if (fd < 0) return false;
  const auto byte = static_cast<unsigned char>(sig);
  return ::write(fd, &byte, 1) == 1;  // a full pipe: the handler acts itself
}

extern "C" void on_crash_signal(int sig) {
  undo_records();
  remove_temp_file();
  take_default_action(sig);
}

extern "C" void on_outside_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGCONT) g_state.continued = g_state.continued + 1;
  // A second ending signal before the loop took the first: the loop is stuck (on a terminal
  // that takes no output, say), so the run ends here.
  if (is_ending(sig) && g_state.ending_sent) end_now(sig);
  if (is_ending(sig)) g_state.ending_sent = 1;
  if (!deliver_to_loop(sig)) {
    if (is_ending(sig)) end_now(sig);
    if (sig == SIGTSTP) stop_process(SIGTSTP);
  }
  errno = saved_errno;
}

// `mask` is asynchronous_signals(), made once by the caller for all the signals it sets: one
// handler at a time.
void set_handler(int sig, void (*handler)(int), const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void install_loop_handlers(const sigset_t& mask) {
  for (const int sig : kLoopSignals) set_handler(sig, on_outside_signal, mask);
}

class AllBlocked {
 public:
  AllBlocked() {
    const sigset_t set = asynchronous_signals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~AllBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  AllBlocked(const AllBlocked&) = delete;
  AllBlocked& operator=(const AllBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void install_run_signal_handlers() {
  const sigset_t mask = asynchronous_signals();
  for (const int sig : kIgnoredSignals) set_handler(sig, SIG_IGN, mask);
  for (const int sig : kCrashSignals) set_handler(sig, on_crash_signal, mask);
  for_each_ending([&mask](int sig) { set_handler(sig, on_outside_signal, mask); });
  install_loop_handlers(mask);
}

RestoreRegistration::RestoreRegistration(RestoreRecord record) {
  if (record.undo == nullptr) return;
  const AllBlocked block;
  for (int i = 0; i < kMaxRecords; ++i) {
    if (g_state.record_used[i]) continue;
    g_state.records[i] = record;
    g_state.record_used[i] = 1;
    slot_ = i;
    return;
  }
}

RestoreRegistration::~RestoreRegistration() {
  if (slot_ < 0) return;
  const AllBlocked block;
  g_state.record_used[slot_] = 0;
}

SignalListener::SignalListener() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  const AllBlocked block;
  previous_write_fd_ = g_state.wake_fd;
  g_state.wake_fd = write_fd_;
  // A program that installed nothing else still gets stops, continues and resizes.
  install_loop_handlers(asynchronous_signals());
}

SignalListener::~SignalListener() {
  if (read_fd_ < 0) return;
  {
    const AllBlocked block;
    g_state.wake_fd = previous_write_fd_;
  }
  ::close(read_fd_);
  ::close(write_fd_);
}

std::optional<int> SignalListener::next() {
  if (read_fd_ < 0) return std::nullopt;
  unsigned char byte;
  if (retrying([&] { return ::read(read_fd_, &byte, 1); }) != 1) return std::nullopt;
  return byte;
}

void end_by_signal(int sig) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);  // no handler between here and the end
  end_now(sig);
}

void hold_ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&set](int sig) { sigaddset(&set, sig); });
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool stop_process(int sig) {
  const sig_atomic_t continued_before = g_state.continued;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction previous {};
  ::sigaction(sig, &default_action, &previous);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  sigset_t mask;
  ::sigprocmask(SIG_UNBLOCK, &just_this, &mask);
  ::raise(sig);  // stops here, unless no job control can continue us
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(sig, &previous, nullptr);
  return g_state.continued != continued_before;
}

SignalBlock::SignalBlock() {
  // Crash signals stay open: blocking them would only turn a crash into a silent kill.
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&set](int sig) { sigaddset(&set, sig); });
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void mark_pending_temp_file(int directory, std::string_view name) {
  const SignalBlock block;
  g_state.has_temp_file = 0;
  // A name too long to hold cannot be removed from the handler; it is left unmarked.
  if (name.size() >= sizeof g_state.temp_file) return;
  std::memcpy(g_state.temp_file, name.data(), name.size());
  g_state.temp_file[name.size()] = '\0';
  g_state.temp_directory = directory;
  g_state.has_temp_file = 1;
}

void clear_pending_temp_file() {
  const SignalBlock block;
  g_state.has_temp_file = 0;
}

}  // namespace bootduet::host
