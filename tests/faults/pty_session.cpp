/*
 * Starts a program on a new pseudo-terminal and drives it from the parent: keystrokes go in
 * through the master descriptor, and output comes back through it as timestamped chunks. Two
 * pieces of state steer the methods: closed_, after which read returns nothing, and status_, set
 * once the child has been reaped. The destructor ends a child not yet reaped before closing the
 * master, so a session leaves no zombie behind.
 */
#include "tests/faults/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bootduet::pty {
namespace {

// The pointers borrow the strings' storage, so the strings must outlive the result. The null at
// the end is the terminator execve looks for.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

PtySession::PtySession(const Launch& launch) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(launch.columns);
  size.ws_row = static_cast<unsigned short>(launch.rows);
  // Everything the child needs is prepared before the fork, so the child only calls
  // async-signal-safe functions.
  std::vector<char*> argv = c_strings(launch.argv);
  std::vector<char*> envp = c_strings(launch.env);
  started_ = Clock::now();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The directory changes first, so a relative stderr_path is resolved inside cwd. Status 126
    // means this setup failed, 127 that execve did.
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (!launch.stderr_path.empty()) {
      const int err =
          open(launch.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Programs started later must not inherit the master: a copy held there would keep the terminal
  // from hanging up when this side closes it.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
  if (!status_) kill_and_reap();
  if (master_ >= 0) close(master_);
}

void PtySession::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child is gone; reads will say so
    done += static_cast<std::size_t>(n);
  }
}

void PtySession::resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

std::string PtySession::slave_name() const {
  const char* name = ptsname(master_);
  return name ? name : "";
}

std::optional<Chunk> PtySession::read(std::chrono::milliseconds timeout) {
  if (closed_) return std::nullopt;
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  // A timeout and an interrupted poll both return nothing and leave closed_ false, so the caller
  // may try again.
  if (ready <= 0) return std::nullopt;
  char buffer[65536];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) {
    // EIO: the child closed its side of the terminal.
    closed_ = true;
    return std::nullopt;
  }
  return Chunk{Clock::now(), std::string(buffer, static_cast<std::size_t>(n))};
}

void PtySession::close_terminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  closed_ = true;
}

long PtySession::peak_rss_kib() const {
  // After reaping, the pid may belong to another process.
  if (status_) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped just once, so later calls answer from the stored status.
  if (status_) return status_;
  const Clock::time_point until = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    // Checked after waitpid, so even a zero timeout notices a child that has already ended.
    if (Clock::now() >= until) return std::nullopt;
    // Keep the terminal drained so a child blocked on output can finish.
    if (!read(std::chrono::milliseconds(5)))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int PtySession::kill_and_reap() {
  if (status_) return *status_;
  kill(pid_, SIGTERM);
  if (auto status = wait_exit(std::chrono::milliseconds(2000))) return *status;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = status;
  return status;
}

std::vector<Chunk> read_until_quiet(PtySession& session, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds limit) {
  std::vector<Chunk> chunks;
  const Clock::time_point until = Clock::now() + limit;
  while (Clock::now() < until) {
    // Each chunk restarts the quiet period. The limit is tested between reads, so with quiet 50 ms
    // and limit 1000 ms the call can last about 1050 ms.
    std::optional<Chunk> chunk = session.read(quiet);
    if (!chunk) break;
    chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

}  // namespace bootduet::pty
