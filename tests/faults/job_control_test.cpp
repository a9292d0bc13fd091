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
  explicit Shell(const std::filesystem::path& dir) : run_(launch(dir)) {}
  // An interactive shell ignores SIGTERM: it is asked to leave instead.
  ~Shell() {
    run_.send("exit\r");
    run_.session().wait_exit(1s);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void send(const std::string& bytes) { run_.send(bytes); }
  PtySession& session() { return run_.session(); }
  // What the terminal was sent since the last mark().
  std::string since_mark() const { return run_.output().substr(mark_); }
  void mark() { mark_ = run_.output().size(); }

  bool wait_for_output(const std::string& text) {
    return run_.wait_for(
        [&](const ScreenModel&) { return since_mark().find(text) != std::string::npos; });
  }
  bool wait_for_screen(const std::function<bool(const ScreenModel&)>& done) {
    return run_.wait_for(done);
  }

 private:
  // The editor's environment, with the shell's prompt.
  static Launch launch(const std::filesystem::path& dir) {
    Launch shell = bootduet_launch(dir, {});
    shell.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
    shell.env.push_back(std::string("PS1=") + kPrompt);
    return shell;
  }

  BootduetRun run_;
  std::size_t mark_ = 0;
};

bool shows_editor_alone(const ScreenModel& screen) {
  return shows_editor(screen) && !screen.contains("shell$");
}

// Alt+F, then X: File > Exit; the shell reports that the job ended with 0, and the terminal is
// set as at the prompt again.
void exit_to_shell(Shell& shell, const std::string& terminal, const std::string& at_prompt) {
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

  exit_to_shell(shell, terminal, at_prompt);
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
  exit_to_shell(shell, terminal, at_prompt);
}

}  // namespace
}  // namespace bootduet::pty
