/*
 * Runs a program to its end and returns its combined output and exit code, and quotes words for a
 * shell command line. The child gets empty input, one pipe for both output streams and a cleaned
 * environment. The parent drains the pipe before it waits, since a child blocked on a full pipe
 * would never exit.
 */
#include "tests/harness/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace bootduet::e2e {
namespace {

// The child's environment: ours without locale and tmux variables, plus LANG=C.UTF-8, so that
// tmux reads and writes UTF-8 and never thinks it is nested.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    // LC_ variables would override the LANG added below, and an inherited LANG would leave two
    // entries.
    if (name == "LANG" || name.starts_with("LC_") || name.starts_with("TMUX")) continue;
    env.emplace_back(text);
  }
  env.emplace_back("LANG=C.UTF-8");
  return env;
}

// The pointers refer into words, which must outlive them and stay unchanged; the closing null is
// what the spawn call needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (auto& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  auto args = argv;
  auto env = child_environment();
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(env);
  pid_t pid = 0;
  const int spawn_error =
      posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading starts, or read would never report
  // the end of the output.
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv.at(0));
  }

  ProcessResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // An interrupted read is retried; end of output or another error ends the loop with what was
      // gathered so far.
      break;
    }
  }
  close(pipe_fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: a child killed by signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and opens a new one: a'b becomes 'a'\''b'. An
      // empty word still yields ''.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace bootduet::e2e
