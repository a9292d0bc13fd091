// Job control from a real interactive shell: the editor stopped from outside gives the terminal
// back as the shell had it, and `fg` brings it back whole, keys and all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

constexpr const char* kPrompt = "shell$ ";

// bash, interactive with job control, reading its lines cooked (no line editing), so the
// terminal's settings at its prompt are the ones it wants back from its jobs.
class Shell {
 public:
  explicit Shell(const std::filesystem::path& dir)
      : session_(Launch{{"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
                        {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color",
                         "HOME=/nonexistent", "PATH=/usr/bin:/bin", std::string("PS1=") + kPrompt},
                        dir.string()}),
        screen_(80, 25) {}
  // An interactive shell ignores SIGTERM: it is asked to leave instead.
  ~Shell() {
    session_.send("exit\r");
    session_.wait_exit(1s);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void send(const std::string& bytes) { session_.send(bytes); }
  PtySession& session() { return session_; }
  const ScreenModel& screen() const { return screen_; }
  // What the terminal was sent since the last mark().
  std::string since_mark() const { return output_.substr(mark_); }
  void mark() { mark_ = output_.size(); }

  bool wait_for(const std::function<bool(const Shell&)>& done,
                std::chrono::milliseconds timeout = 5s) {
    const Clock::time_point until = Clock::now() + timeout;
    while (!done(*this)) {
      if (Clock::now() >= until || session_.closed()) return false;
      if (auto chunk = session_.read(50ms)) {
        output_ += chunk->bytes;
        session_.send(screen_.feed(chunk->bytes));
      }
    }
    return true;
  }
  bool wait_for_output(const std::string& text) {
    return wait_for(
        [&text](const Shell& s) { return s.since_mark().find(text) != std::string::npos; });
  }
  bool wait_for_screen(const std::function<bool(const ScreenModel&)>& done) {
    return wait_for([&done](const Shell& s) { return done(s.screen()); });
  }

 private:
  PtySession session_;
  ScreenModel screen_;
  std::string output_;
  std::size_t mark_ = 0;
};

bool shows_editor_alone(const ScreenModel& screen) {
  return shows_editor(screen) && !screen.contains("shell$");
}

struct StopCase {
  const char* name;
  int signal;
  bool caught;  // SIGSTOP cannot be: only the continue is seen
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class JobStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(JobStop, StopFromOutsideGivesTheTerminalBackAndFgTakesItAgain) {
  const StopCase& c = GetParam();
  test_support::ScratchDir tree;
  write_small_files(tree);
  Shell shell(tree.root());
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  const std::string terminal = shell.session().slave_name();
  const std::string at_prompt = stty_settings(terminal);

  shell.mark();
  shell.send(bootduet_binary() + " " + tree.root().string() + "\r");
  ASSERT_TRUE(shell.wait_for_screen(shows_editor_alone));
  ASSERT_NE(stty_settings(terminal), at_prompt);

  // The job's process group, as the shell's own `kill -TSTP %1` would address it.
  const pid_t job = ::tcgetpgrp(shell.session().master_fd());
  ASSERT_GT(job, 0);
  ASSERT_NE(job, shell.session().pid()) << "the editor runs as a job of its own";
  shell.mark();
  ASSERT_EQ(::kill(-job, c.signal), 0);
  ASSERT_TRUE(shell.wait_for_output("Stopped"));
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  EXPECT_EQ(stty_settings(terminal), at_prompt) << "while stopped";
  if (c.caught) {
    EXPECT_TRUE(gave_the_screen_back(shell.since_mark()));
  }

  shell.mark();
  shell.send("fg\r");
  ASSERT_TRUE(shell.wait_for_screen(shows_editor_alone)) << "the whole screen is painted again";
  EXPECT_NE(stty_settings(terminal), at_prompt) << "raw again";
  shell.send("Z");
  EXPECT_TRUE(shell.wait_for_screen([](const ScreenModel& screen) {
    return screen.contains("Z@ECHO OFF");
  })) << "keys reach the box after fg";

  // Alt+F, then X: File > Exit; then the shell reports how the job ended.
  shell.send(
      "\x1b"
      "f");
  ASSERT_TRUE(
      shell.wait_for_screen([](const ScreenModel& screen) { return screen.contains("Exit"); }));
  shell.mark();
  shell.send("x");
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  shell.send("echo \"status=$?\"\r");
  EXPECT_TRUE(shell.wait_for_output("status=0"));
  EXPECT_EQ(stty_settings(terminal), at_prompt) << "after the end";
}

INSTANTIATE_TEST_SUITE_P(Stops, JobStop,
                         ::testing::Values(StopCase{"SIGTSTP", SIGTSTP, true},
                                           StopCase{"SIGSTOP", SIGSTOP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobControl, AStartFromTheBackgroundWaitsStoppedUntilFg) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  Shell shell(tree.root());
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  const std::string terminal = shell.session().slave_name();
  const std::string at_prompt = stty_settings(terminal);

  shell.mark();
  // set -b: the shell tells of the job's stop at once rather than at its next prompt.
  shell.send("set -b; " + bootduet_binary() + " " + tree.root().string() + " &\r");
  ASSERT_TRUE(shell.wait_for_output("Stopped"));
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  EXPECT_EQ(stty_settings(terminal), at_prompt) << "the terminal stays the shell's";
  EXPECT_EQ(shell.since_mark().find("\x1b[?1049h"), std::string::npos) << "the screen too";

  shell.send("fg\r");
  ASSERT_TRUE(shell.wait_for_screen(shows_editor_alone));
  shell.send(
      "\x1b"
      "f");
  ASSERT_TRUE(
      shell.wait_for_screen([](const ScreenModel& screen) { return screen.contains("Exit"); }));
  shell.mark();
  shell.send("x");
  ASSERT_TRUE(shell.wait_for_output(kPrompt));
  shell.send("echo \"status=$?\"\r");
  EXPECT_TRUE(shell.wait_for_output("status=0"));
  EXPECT_EQ(stty_settings(terminal), at_prompt);
}

}  // namespace
}  // namespace bootduet::pty
