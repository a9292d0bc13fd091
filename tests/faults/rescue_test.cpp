// The rescue copy through the real program on a pseudo-terminal: a save that fails, SIGHUP,
// SIGTERM and a closed terminal each leave both boxes' texts, as a save would have written them,
// in a new private folder under the state directory, say where on standard error once the
// terminal is given back, and end the run as they always did. Nothing typed, nothing kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "disk/fat/testing/fat_test_images.h"
#include "startup/rescue_copy.h"
#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::ScratchDir;

constexpr const char* kKeptIn = "bootduet: the unsaved AUTOEXEC.BAT and CONFIG.SYS are kept in ";
constexpr const char* kNotKept = "bootduet: the unsaved text could not be kept: ";
constexpr const char* kLeaveAlternate = "\x1b[?1049l";

// The exit status as a shell's $? shows it.
int shell_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The rescue folders under a state directory, oldest name first.
std::vector<fs::path> rescue_folders(const fs::path& state_home) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state_home / "bootduet", ec)) {
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::string listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// One rescue folder holding exactly these two files and its note, private to the user.
::testing::AssertionResult holds_rescue(const fs::path& folder, const std::string& autoexec,
                                        const std::string& config,
                                        const std::string& drive_argument) {
  if (mode_of(folder) != 0700) {
    return ::testing::AssertionFailure() << folder << " has mode " << std::oct << mode_of(folder);
  }
  if (listing(folder) != "AUTOEXEC.BAT CONFIG.SYS ORIGIN.TXT") {
    return ::testing::AssertionFailure() << folder << " holds " << listing(folder);
  }
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "ORIGIN.TXT"}) {
    if (mode_of(folder / name) != 0600) {
      return ::testing::AssertionFailure()
             << name << " has mode " << std::oct << mode_of(folder / name);
    }
  }
  if (read_bytes(folder / "AUTOEXEC.BAT") != autoexec) {
    return ::testing::AssertionFailure()
           << "AUTOEXEC.BAT holds " << read_bytes(folder / "AUTOEXEC.BAT").value_or("?");
  }
  if (read_bytes(folder / "CONFIG.SYS") != config) {
    return ::testing::AssertionFailure()
           << "CONFIG.SYS holds " << read_bytes(folder / "CONFIG.SYS").value_or("?");
  }
  const std::string origin = read_bytes(folder / "ORIGIN.TXT").value_or("");
  if (origin.find("Drive argument: " + drive_argument + "\n") == std::string::npos) {
    return ::testing::AssertionFailure() << "ORIGIN.TXT says " << origin;
  }
  return ::testing::AssertionSuccess();
}

// The output the program wrote to its terminal after it last gave the screen back.
std::string after_screen_given_back(const std::string& output) {
  const auto at = output.rfind(kLeaveAlternate);
  return at == std::string::npos ? std::string() : output.substr(at);
}

// What a user typed into AUTOEXEC.BAT before each end: "X" at the start of the text.
constexpr const char* kTyped = "X";

// The expected rescue of the small files with kTyped before AUTOEXEC.BAT's text.
std::string typed_autoexec() {
  return std::string(kTyped) + kSmallAutoexec + "\r\n";
}
std::string untouched_config() {
  return std::string(kSmallConfig) + "\r\n";
}

// ---- A save that fails

// A full FAT floppy: the save of the new AUTOEXEC.BAT ends in the "Disk full" report. The report
// and the exit code are as they always were, the image keeps its old file, and the typing is in
// the rescue, whose line follows the report once the key wait is over.
TEST(Rescue, AFailedSaveKeepsTheTypingAndTheReportStaysAsItWas) {
  using disk::fat::testing::mtype;
  using disk::fat::testing::put_file;
  using disk::fat::testing::shell;
  ScratchDir tree;
  const std::string image = tree.path("floppy.img").string();
  disk::fat::testing::make_floppy(image);
  const std::string listing_text = shell("mdir -i " + image + " ::");
  std::smatch free;
  ASSERT_TRUE(std::regex_search(listing_text, free, std::regex("([0-9 ]+) bytes free")));
  std::string bytes = free[1];
  bytes.erase(std::remove(bytes.begin(), bytes.end(), ' '), bytes.end());
  put_file(image, "FILLER.BIN", std::string(std::stoul(bytes), 'f'));
  const std::string autoexec = mtype(image, "AUTOEXEC.BAT");
  const std::string config = mtype(image, "CONFIG.SYS");

  BootduetRun run(tree.root(), {"floppy.img"});
  ASSERT_TRUE(run.wait_for(shows_editor));
  run.send(kTyped);
  run.settle();
  run.send(
      "\x1b"
      "f");
  run.settle();
  run.send("s");
  ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("Press any key"); }));
  EXPECT_TRUE(rescue_folders(run.state_home()).size() == 1) << "kept before the key wait";
  // A key that comes before the wait has begun is typeahead, and discarded: pressed until one
  // ends the wait.
  std::optional<int> status;
  for (int tries = 0; tries < 50 && !status; ++tries) {
    run.send(" ");
    status = run.wait_exit(100ms);
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << *status;

  // The terminal's own output rules make each LF of the program's a CR LF: CRs are left out.
  std::string end = after_screen_given_back(run.output());
  std::erase(end, '\r');
  const std::regex report(
      "\nDisk full in line 0 of module BOOTDUET at address [0-9A-F]{4}:[0-9A-F]{4}\n"
      "\nPress any key to return to system *\n");  // spaces pressed too early are echoed
  std::smatch found;
  ASSERT_TRUE(std::regex_search(end, found, report)) << end;
  const std::vector<fs::path> folders = rescue_folders(run.state_home());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(holds_rescue(folders[0], std::string(kTyped) + autoexec + "\r\n", config + "\r\n",
                           "FLOPPY.IMG"));
  // The line comes after the report and its key wait.
  EXPECT_EQ(end.substr(static_cast<std::size_t>(found.position() + found.length())),
            kKeptIn + folders[0].string() + "/\n");
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(mtype(image, "CONFIG.SYS"), config);
  EXPECT_TRUE(disk::fat::testing::volume_clean(image));
}

// ---- Ends from outside

struct OutsideEnd {
  const char* name;
  int signal;  // 0: the terminal is closed under the program
  bool dies_of_signal;
};
void PrintTo(const OutsideEnd& c, std::ostream* os) {
  *os << c.name;
}

class RescueAtAnEnd : public ::testing::TestWithParam<OutsideEnd> {};

TEST_P(RescueAtAnEnd, KeepsTheTypingAndEndsAsBefore) {
  const OutsideEnd& c = GetParam();
  ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  run.send(kTyped);
  run.settle();
  if (c.signal == 0) {
    run.session().close_terminal();
  } else {
    ASSERT_EQ(::kill(run.session().pid(), c.signal), 0);
  }
  const std::optional<int> status = run.wait_exit();
  ASSERT_TRUE(status);
  const int sig = c.signal == 0 ? SIGHUP : c.signal;
  EXPECT_EQ(shell_status(*status), 128 + sig);
  EXPECT_EQ(WIFSIGNALED(*status), c.dies_of_signal) << *status;

  const std::vector<fs::path> folders = rescue_folders(run.state_home());
  ASSERT_EQ(folders.size(), 1u);
  std::string argument = tree.root().string();
  std::transform(argument.begin(), argument.end(), argument.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  EXPECT_TRUE(holds_rescue(folders[0], typed_autoexec(), untouched_config(), argument));
  EXPECT_EQ(mode_of(run.state_home() / "bootduet"), 0700);
  EXPECT_EQ(tree.listing(), "AUTOEXEC.BAT CONFIG.SYS") << "nothing goes into the DOS tree";
  EXPECT_EQ(tree.read("AUTOEXEC.BAT"), kSmallAutoexec);
  EXPECT_EQ(tree.read("CONFIG.SYS"), kSmallConfig);
  if (c.signal != 0) {
    // The line on the user's screen, after the program gave it back.
    const std::string end = after_screen_given_back(run.output());
    EXPECT_NE(end.find(kKeptIn + folders[0].string() + "/\r\n"), std::string::npos) << end;
    EXPECT_TRUE(gave_the_screen_back(run.output()));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, RescueAtAnEnd,
                         ::testing::Values(OutsideEnd{"SIGHUP", SIGHUP, false},
                                           OutsideEnd{"SIGTERM", SIGTERM, false},
                                           OutsideEnd{"SIGUSR1", SIGUSR1, true},
                                           OutsideEnd{"TerminalClosed", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed terminal window sends SIGHUP more than once (the shell passes its own on, the kernel
// adds one), and SIGTERM may follow: once the program has taken the first, the others wait until
// the copy is whole.
TEST(Rescue, MoreEndingSignalsDuringTheCopyDoNotCutItShort) {
  ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  run.send(kTyped);
  run.settle();
  ASSERT_EQ(::kill(run.session().pid(), SIGHUP), 0);
  // The first has been taken once the screen is given back.
  ASSERT_TRUE(run.wait_for([&run](const ScreenModel&) {
    return run.output().find(kLeaveAlternate) != std::string::npos;
  }));
  ::kill(run.session().pid(), SIGHUP);
  ::kill(run.session().pid(), SIGTERM);
  const std::optional<int> status = run.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(shell_status(*status), 128 + SIGHUP);
  const std::vector<fs::path> folders = rescue_folders(run.state_home());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(holds_rescue(folders[0], typed_autoexec(), untouched_config(), [&] {
    std::string a = tree.root().string();
    for (char& ch : a) ch = static_cast<char>(std::toupper(ch));
    return a;
  }()));
}

// Nothing typed, typing taken back (X then Backspace), or typing saved (X, then Alt+F S): the
// text is what was loaded or saved last, so no folder is made and nothing is said.
TEST(Rescue, NothingChangedKeepsNothing) {
  for (const char* keys : {"", "X\x7f",
                           "X\x1b"
                           "f"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(keys)));
    ScratchDir tree;
    write_small_files(tree);
    Launch launch = bootduet_launch(tree.root(), {tree.root().string()});
    ScratchDir logs;
    launch.stderr_path = logs.path("stderr").string();
    BootduetRun run(launch);
    ASSERT_TRUE(run.wait_for(shows_editor));
    run.send(keys);
    run.settle();
    const bool saves = std::string(keys).ends_with("f");
    if (saves) {
      run.send("s");
      run.settle();
    }
    ASSERT_EQ(::kill(run.session().pid(), SIGTERM), 0);
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(shell_status(*status), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(run.state_home() / "bootduet"));
    EXPECT_EQ(logs.read("stderr"), "");
    EXPECT_EQ(tree.read("AUTOEXEC.BAT"),
              saves ? std::string("X") + kSmallAutoexec + "\r\n" : kSmallAutoexec);
  }
}

// Two runs in the same second under one state directory, and a folder already there by the name
// a rescue would take: every rescue goes into a folder of its own, and none is written over.
TEST(Rescue, TwoRescuesNeverShareAFolder) {
  ScratchDir state;
  const fs::path state_home = state.path("state");
  const std::string earlier = "EARLIER RESCUE\r\n";
  for (const char* typed : {"1", "2"}) {
    ScratchDir tree;
    write_small_files(tree);
    Launch launch = bootduet_launch(tree.root(), {tree.root().string()});
    launch.env.push_back("XDG_STATE_HOME=" + state_home.string());
    BootduetRun run(launch);
    ASSERT_TRUE(run.wait_for(shows_editor));
    // The names this run's rescue would take in this second and the next are taken already.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t when : {now, now + 1}) {
      const fs::path taken =
          state_home / "bootduet" / startup::rescue_folder_name(when, run.session().pid());
      fs::create_directories(taken);
      test_support::write_bytes(taken / "AUTOEXEC.BAT", earlier);
    }
    run.send(typed);
    run.settle();
    ASSERT_EQ(::kill(run.session().pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait_exit());
  }
  int rescues = 0;
  for (const fs::path& folder : rescue_folders(state_home)) {
    const std::string autoexec = read_bytes(folder / "AUTOEXEC.BAT").value_or("");
    if (autoexec == earlier) {
      EXPECT_EQ(listing(folder), "AUTOEXEC.BAT") << folder << " was written into";
      continue;
    }
    ++rescues;
    EXPECT_TRUE(autoexec == std::string("1") + kSmallAutoexec + "\r\n" ||
                autoexec == std::string("2") + kSmallAutoexec + "\r\n")
        << autoexec;
  }
  EXPECT_EQ(rescues, 2);
}

// A state folder that is a symbolic link, or another user's, is not used: the line says so and
// the run ends as it would have.
TEST(Rescue, AStateFolderThatIsALinkOrAnotherUsersIsRefused) {
  struct Case {
    const char* name;
    bool as_root_only;
    void (*make)(const fs::path& state_home, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a link", false,
       [](const fs::path& home, const fs::path& elsewhere) {
         fs::create_directories(home);
         fs::create_directory_symlink(elsewhere, home / "bootduet");
       }},
      {"another user's", true,
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / "bootduet");
         ASSERT_EQ(::chown((home / "bootduet").c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_root_only && ::geteuid() != 0) continue;  // only root can give a folder away
    ScratchDir tree;
    write_small_files(tree);
    ScratchDir state;
    c.make(state.path("state"), tree.root());
    Launch launch = bootduet_launch(tree.root(), {tree.root().string()});
    launch.env.push_back("XDG_STATE_HOME=" + state.path("state").string());
    launch.stderr_path = state.path("stderr").string();
    BootduetRun run(launch);
    ASSERT_TRUE(run.wait_for(shows_editor));
    run.send(kTyped);
    run.settle();
    ASSERT_EQ(::kill(run.session().pid(), SIGTERM), 0);
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(shell_status(*status), 128 + SIGTERM);
    EXPECT_TRUE(state.read("stderr").value_or("").starts_with(kNotKept)) << *state.read("stderr");
    EXPECT_EQ(tree.listing(), "AUTOEXEC.BAT CONFIG.SYS");
    if (!fs::is_symlink(state.path("state/bootduet"))) {
      EXPECT_EQ(listing(state.path("state/bootduet")), "") << "nothing in the folder refused";
    }
  }
}

}  // namespace
}  // namespace bootduet::pty
