// A child program on a pseudo-terminal of a fixed size, with its output read back in timestamped
// chunks, so start-up time, bytes per keystroke and latency can be measured from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bootduet::pty {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value"; the child gets exactly these
  std::string cwd;
  int columns = 80;
  int rows = 25;
  std::string stderr_path;  // non-empty: standard error goes to this file, made afresh
};

class PtySession {
 public:
  explicit PtySession(const Launch& launch);  // throws std::runtime_error when the fork fails
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  Clock::time_point started() const { return started_; }
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

  void send(const std::string& bytes);
  // Sets a new window size; the kernel tells the child with SIGWINCH.
  void resize(int columns, int rows);
  // The terminal's name as the child sees it, for stty -F.
  std::string slave_name() const;

  // The next chunk of output, waiting at most `timeout`; nothing when it ran out or the child
  // closed the terminal (then closed() is true).
  std::optional<Chunk> read(std::chrono::milliseconds timeout);
  bool closed() const { return closed_; }

  // Closes our side of the terminal, as a terminal window closed or a network link dropped
  // does: the child's side hangs up.
  void close_terminal();

  // Peak resident set of the running child in KiB (VmHWM), or -1 once it is gone.
  long peak_rss_kib() const;

  // Waits up to `timeout` for the child to end, draining its output; the wait status, or
  // nothing when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Ends the child: SIGTERM, then SIGKILL after a grace period. Returns the wait status.
  int kill_and_reap();

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  std::optional<int> status_;
  Clock::time_point started_;
};

// Reads until `quiet` passes with no output. The chunks read, in order.
std::vector<Chunk> read_until_quiet(PtySession& session, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit);

}  // namespace bootduet::pty
