// The run's signals in one place: which are ignored, which end the run and how, and the one pipe
// through which the others reach the event loop. Its process-wide record is the only one that
// signal handlers touch; what it undoes at an abrupt end is given to it as opaque records.
#pragma once

#include <signal.h>

#include <optional>
#include <string_view>

namespace bootduet::host {

// Installs the handlers for the whole run.
// - Ignored: SIGINT and SIGQUIT (Ctrl+C is a key), SIGPIPE (a closed pipe is a write error),
//   SIGXFSZ (a file past the size limit is a write error), SIGTTOU and SIGTTIN (the terminal
//   layer waits for the foreground itself, so a start from the background never hangs).
// - Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) undo the restore
//   records, remove a pending temporary file and take their default action.
// - Every other signal whose default ends the process (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, the
//   real-time signals...) goes to the listening loop, which ends the run with end_by_signal();
//   with no loop listening, or when a second one comes before the loop took the first, the
//   handler does that itself.
// - SIGTSTP, SIGCONT and SIGWINCH go to the listening loop; with none, SIGTSTP stops at once.
void install_run_signal_handlers();

// Something to undo before the process ends abruptly. `undo(context)` runs inside a signal
// handler, so it calls only async-signal-safe functions; `context` outlives the registration.
struct RestoreRecord {
  void (*undo)(const void* context) noexcept = nullptr;
  const void* context = nullptr;
};

// Holds a restore record for its lifetime; records are undone newest first. Returns without
// registering when every slot is taken (there are a few: the terminal and a key wait).
class RestoreRegistration {
 public:
  explicit RestoreRegistration(RestoreRecord record);
  ~RestoreRegistration();
  RestoreRegistration(const RestoreRegistration&) = delete;
  RestoreRegistration& operator=(const RestoreRegistration&) = delete;

 private:
  int slot_ = -1;
};

// The event loop's end of the signal pipe. While one exists, the signals that go to a loop are
// written to it, one byte each, and the handler does nothing else.
class SignalListener {
 public:
  SignalListener();  // fd() is -1 when no pipe could be made: signals are then handled directly
  ~SignalListener();
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

  // The end to poll for POLLIN.
  int fd() const { return read_fd_; }
  // The next signal that arrived, oldest first; nothing when none is waiting.
  std::optional<int> next();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  int previous_write_fd_ = -1;
};

// Ends the process as `sig` asks, from the loop: undoes the restore records, removes a pending
// temporary file, then SIGTERM and SIGHUP exit with 128 + signal (an orderly end) and the others
// take their default action, so the shell sees the signal.
[[noreturn]] void end_by_signal(int sig);

// Holds off the signals that end the run from outside until the run ends: the loop calls it when
// it has taken an ending signal, so that a second one (a closed terminal's shell and kernel each
// send SIGHUP) cannot cut short what the program does before it ends as the first one asks.
void hold_ending_signals();

// Stops the process as `sig` (SIGTSTP or SIGTTOU) would by default, and returns once it is
// continued. False when no stop happened: a process group without job control is not stopped.
bool stop_process(int sig);

// The temporary file of a save in progress, removed if the run is ended by a signal: `name` in
// the directory that the open descriptor `directory` (O_PATH will do) refers to, so the file is
// found wherever the directory has been moved meanwhile. The descriptor stays open while the
// file is marked. The caller keeps signals blocked (see SignalBlock) between creating the file
// and marking it.
void mark_pending_temp_file(int directory, std::string_view name);
void clear_pending_temp_file();

// Holds off the signals that end the run from outside for its lifetime, so a step and its
// bookkeeping happen together.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace bootduet::host
