// The backend on a real terminal emulator: the probe program runs in a tmux pane, tmux sends
// it keys as a terminal would, and the pane is read back as the user would see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace bootduet::terminal {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class Tmux : public testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    dir_ = std::filesystem::temp_directory_path() /
           ("bootduet-tmux-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    socket_ = (dir_ / "socket").string();
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux("kill-server") + " 2>/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string tmux(const std::string& args) const {
    return "LANG=C.UTF-8 tmux -u -S '" + socket_ + "' -f /dev/null " + args;
  }

  // Starts the probe after a line of shell output; afterwards the shell says whether the
  // terminal's settings came back unchanged.
  void start(const std::string& how) {
    const auto script = dir_ / "run.sh";
    std::ofstream(script) << "saved=$(stty -g)\nprintf 'before\\n'\n"
                          << TERMINAL_PROBE << " " << how << "\n"
                          << "[ \"$saved\" = \"$(stty -g)\" ] && printf AFTER || printf BROKEN\n"
                          << "sleep 60\n";
    // tmux runs the command through the user's shell, which for a system account may be none
    // (SHELL unset, the login shell nologin): the test gives it one.
    run(
        tmux("start-server \\; set -g default-shell /bin/sh \\; new-session -d -x 40 -y 10 "
             "-e LANG=C.UTF-8 \"sh '" +
             script.string() + "'\""));
    ASSERT_TRUE(wait_for("ready")) << screen();
  }

  std::string screen() const { return run(tmux("capture-pane -p")); }
  std::string coloured_screen() const { return run(tmux("capture-pane -p -e")); }
  std::string pane(const std::string& format) const {
    return run(tmux("display -p '" + format + "'"));
  }
  void keys(const std::string& args) const { run(tmux("send-keys " + args)); }

  // Polls the pane until `text` shows, for up to five seconds.
  bool wait_for(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string socket_;
};

TEST_F(Tmux, PictureColoursAndCursorOnTheAlternateScreen) {
  start("restore");
  const std::string text = screen();
  EXPECT_EQ(text.substr(0, text.find("ready")),
            "\u2554\u2550\u2557 \u00e9\u25d9\n"
            "\u255a\u2550\u255d\n");
  // tmux's pane has 256 colours: the PC's yellow on blue and white on light red as the
  // palette's entries nearest their VGA values (#FFFF55 on #0000AA, #FFFFFF on #FF5555).
  const std::string coloured = coloured_screen();
  EXPECT_NE(coloured.find("\x1b[38;5;227m\x1b[48;5;19m\u2554\u2550\u2557 \u00e9\u25d9"),
            std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("\x1b[38;5;231m\x1b[48;5;203m\u255a\u2550\u255d"), std::string::npos)
      << coloured;
  EXPECT_EQ(pane("#{alternate_on} #{cursor_x},#{cursor_y} #{cursor_flag}"), "1 2,1 1\n");
}

TEST_F(Tmux, KeysAsTmuxSendsThem) {
  start("restore");
  const std::pair<std::string, std::string> cases[] = {
      {"C-Right", "Right C"},
      {"S-Home", "Home S"},
      {"F10", "F10"},
      {"F1", "F1"},
      {"M-f", "Char 102 A"},
      {"BTab", "Tab S"},
      {"C-a", "Char 97 C"},
      {"BSpace", "Backspace"},
      {"M-BSpace", "Backspace A"},
      {"S-IC", "Ins S"},
      {"C-DC", "Del C"},
      {"NPage", "PgDn"},
      {"-l \u00e9", "Char 130"},
      {"Escape", "Escape"},
      {"Enter", "Enter"},
  };
  for (const auto& [key, shown] : cases) {
    keys(key);
    EXPECT_TRUE(wait_for(shown + "\n")) << key << "\n" << screen();  // trailing blanks trimmed
    keys("-l x");  // a plain key between, so each case shows a fresh line
    ASSERT_TRUE(wait_for("Char 120\n")) << screen();
  }
}

TEST_F(Tmux, PasteAndResize) {
  start("restore");
  run(tmux("set-buffer -- 'a\u00e9b'"));
  run(tmux("paste-buffer -p"));
  EXPECT_TRUE(wait_for("Paste a\u00e9b")) << screen();
  run(tmux("resize-window -x 50 -y 12"));
  EXPECT_TRUE(wait_for("Resize 50x12")) << screen();
}

TEST_F(Tmux, RestoreLeavesTheNormalScreenAsItWas) {
  start("restore");
  keys("q");
  ASSERT_TRUE(wait_for("AFTER")) << screen();
  EXPECT_EQ(screen().substr(0, 13), "before\nAFTER\n");
  EXPECT_EQ(pane("#{alternate_on} #{cursor_flag}"), "0 1\n");
}

TEST_F(Tmux, ClearedLeavesBlanksAndTheCursorHome) {
  start("cleared");
  keys("q");
  ASSERT_TRUE(wait_for("AFTER")) << screen();
  EXPECT_EQ(screen().substr(0, 7), "AFTER\n\n");
  EXPECT_EQ(screen().find("before"), std::string::npos);
  EXPECT_EQ(pane("#{alternate_on} #{cursor_flag}"), "0 1\n");
  // Cleared in the terminal's own colours: not one cell carries a colour of ours.
  EXPECT_EQ(coloured_screen().find("\x1b["), std::string::npos) << coloured_screen();
}

// For a report the user's own screen comes back, and what follows lands below what it showed,
// in the terminal's own colours, with no trace of the picture.
TEST_F(Tmux, ForReportGivesTheUsersScreenBackForWhatFollows) {
  start("report");
  keys("q");
  ASSERT_TRUE(wait_for("AFTER")) << screen();
  EXPECT_EQ(screen().substr(0, 13), "before\nAFTER\n");
  EXPECT_EQ(screen().find("ready"), std::string::npos);
  EXPECT_EQ(pane("#{alternate_on} #{cursor_flag}"), "0 1\n");
  EXPECT_EQ(coloured_screen().substr(0, 13), "before\nAFTER\n") << coloured_screen();
}

}  // namespace
}  // namespace bootduet::terminal
