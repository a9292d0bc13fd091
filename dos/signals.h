// The run's signal handling: interrupt keys ignored, SIGTERM and SIGHUP end the run in order,
// crash signals restore the terminal first. Everything the handlers touch is set through here.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace bootduet::dos {

// SIGINT, SIGQUIT and SIGPIPE are ignored for the run. SIGTERM and SIGHUP restore the terminal,
// remove a pending temporary file and _exit(128 + signal). SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT restore the terminal, remove a pending temporary file, then take their default action.
void install_run_signal_handlers();

// What restoring the terminal means: write `reset_bytes` to `fd`, then set `saved` on it.
// Reset bytes beyond a fixed buffer's size are cut off.
void set_terminal_restore(int fd, const struct termios& saved, std::string_view reset_bytes);
void clear_terminal_restore();

// Standard input's settings while the key wait has changed them, restored by the handlers too.
void set_input_restore(int fd, const struct termios& saved);
void clear_input_restore();

// The temporary file of a save in progress, removed if the run is ended by a signal. The caller
// keeps signals blocked (see SignalBlock) between creating the file and marking it.
void mark_pending_temp_file(std::string_view path);
void clear_pending_temp_file();

// Holds off SIGTERM and SIGHUP for its lifetime, so a step and its bookkeeping happen together.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace bootduet::dos
