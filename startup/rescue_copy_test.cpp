/*
 * Checks where a rescue folder is placed, how it is made and what the user is told about it. The
 * root tests only compute paths, while the others make real folders under a scratch directory and
 * read back modes and bytes. A failure is expected as text in the outcome, which rescue_line turns
 * into the message.
 */
#include "startup/rescue_copy.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/scratch_dir.h"

namespace bootduet::startup {
namespace {

namespace fs = std::filesystem;

// Looked up at run time because the expected path depends on the account running the tests.
std::string password_home() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// XDG_STATE_HOME when absolute; else HOME when absolute; else the password database.
TEST(RescueRoot, FollowsTheStateHomeThenTheHome) {
  const std::string from_database = password_home() + "/.local/state/bootduet";
  // An empty or relative value falls through as if unset: "relative" with "/h" gives the path
  // under /h, and an unset first value with "h" goes on to the password database.
  const struct {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string root;
  } cases[] = {
      {"/s", "/h", "/s/bootduet"},
      {"relative", "/h", "/h/.local/state/bootduet"},
      {"", "/h", "/h/.local/state/bootduet"},
      {std::nullopt, "/h", "/h/.local/state/bootduet"},
      {std::nullopt, "h", from_database},
      {std::nullopt, std::nullopt, from_database},
      {"", "", from_database},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescue_root({c.xdg, c.home}).path, c.root)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// lstat reports a symbolic link's own mode, not its target's. A failed call leaves the zeroed
// struct, so a missing path gives 0 and matches neither 0700 nor 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Missing parents are made private too; what a test's umask would take away is put back.
TEST(KeepRescue, MakesPrivateParentsAFreshFolderAndPrivateFiles) {
  test_support::ScratchDir dir;
  const std::string root = dir.path("a/b/bootduet").string();
  // This mask strips every permission bit from whatever is created. It holds for the whole
  // process, so it is restored before the first ASSERT, which could return early.
  const mode_t old_mask = ::umask(0777);
  const RescueOutcome first = keep_rescue({{}, root}, "name", {"A\r\n", "C\r\n", "note\n"});
  const RescueOutcome second = keep_rescue({{}, root}, "name", {"A2", "C2", "note2"});
  ::umask(old_mask);
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(first.folder, root + "/name");
  EXPECT_EQ(second.folder, root + "/name-2");
  for (const char* made : {"a", "a/b", "a/b/bootduet"}) {
    EXPECT_EQ(mode_of(dir.path(made)), 0700) << made;
  }
  EXPECT_EQ(mode_of(first.folder), 0700);
  EXPECT_EQ(mode_of(first.folder + "/CONFIG.SYS"), 0600);
  // Read after the second rescue, so the old bytes also show that "name-2" left the first folder
  // alone.
  EXPECT_EQ(test_support::read_bytes(first.folder + "/AUTOEXEC.BAT"), "A\r\n");
  EXPECT_EQ(test_support::read_bytes(second.folder + "/ORIGIN.TXT"), "note2");
  EXPECT_EQ(rescue_line(first),
            "bootduet: the unsaved AUTOEXEC.BAT and CONFIG.SYS are kept in " + root + "/name/\n");
}

// A folder that cannot be made is said so, in one line naming it.
TEST(KeepRescue, AFolderThatCannotBeMadeIsSaidInOneLine) {
  test_support::ScratchDir dir;
  dir.write("file", "x");
  // A regular file stands where a parent directory is needed. The empty home leaves the path
  // itself as the thing that fails.
  const RescueOutcome outcome = keep_rescue({{}, dir.path("file/bootduet").string()}, "n", {});
  EXPECT_EQ(outcome.folder, "");
  EXPECT_EQ(rescue_line(outcome), "bootduet: the unsaved text could not be kept: " +
                                      dir.path("file/bootduet").string() + ": Not a directory\n");
  // A default root has an empty path, as rescue_root gives when no home is known.
  EXPECT_NE(rescue_line(keep_rescue({}, "n", {})).find("no home directory"), std::string::npos);
}

// A home that is not there (HOME=/nonexistent, as services and tests have) is never made; the
// folders below an existing one are.
TEST(KeepRescue, AMissingHomeIsNeverMade) {
  test_support::ScratchDir dir;
  const std::string home = dir.path("home").string();
  const RescueOutcome missing = keep_rescue({home, home + "/.local/state/bootduet"}, "n", {});
  // The error names the home, not the longer path below it.
  EXPECT_EQ(missing.error, home + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home));
  fs::create_directory(home);
  // Only the home was added since the failed call, so .local and the rest must come from
  // keep_rescue.
  const RescueOutcome made = keep_rescue({home, home + "/.local/state/bootduet"}, "n", {});
  EXPECT_EQ(made.folder, home + "/.local/state/bootduet/n") << made.error;
  EXPECT_EQ(mode_of(home + "/.local"), 0700);
}

}  // namespace
}  // namespace bootduet::startup
