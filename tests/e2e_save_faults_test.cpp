// Saving against real faults, made by the machine and not by the program: another user who
// swaps a link in the tree, a sticky directory, a file mounted over the name, a kernel file, a
// file-size limit. Each save either writes only the file it loaded or ends with the report,
// and every file involved keeps its bytes and its metadata when the save does not happen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/bootduet_run.h"
#include "tests/support/file_state.h"
#include "tests/support/lock_holder.h"

namespace bootduet::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::FileState;
using test_support::state_of;
using test_support::unchanged;

// The second user the tests act as: the system's unprivileged account, which every Debian system
// has, so that a run adds no account and leaves none behind.
constexpr const char* kTestUser = "nobody";

// Its user ID; nothing when this run cannot act as it (only root can give files to it and start
// programs as it).
std::optional<uid_t> test_user() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* user = ::getpwnam(kTestUser);
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return user->pw_uid;
}

// Runs a shell command as the test user; true when it succeeded.
bool as_test_user(const std::string& command) {
  const std::string line = "/sbin/runuser -u " + std::string(kTestUser) + " -- /bin/sh -c '" +
                           command + "' >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// The tree's root and DOS directory open to the test user.
void share_with_test_user(const ScratchDir& tree, uid_t uid) {
  ::chmod(tree.root().c_str(), 0755);
  fs::create_directories(tree.path(kDosDir));
  ASSERT_EQ(::chown(tree.path(kDosDir).c_str(), uid, uid), 0);
}

// Root edits a tree that another user owns; that user swaps AUTOEXEC.BAT for a link to a file
// only root may write, after the load. The save must not follow it.
TEST(SaveFaults, ALinkSwappedInByTheTreesOwnerIsRefusedAndNothingOutsideChanges) {
  const std::optional<uid_t> uid = test_user();
  if (!uid) GTEST_SKIP() << "needs root and the account nobody: acts as a second user";
  ScratchDir tree;
  share_with_test_user(tree, *uid);
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  ASSERT_EQ(::chown(autoexec_path(tree).c_str(), *uid, *uid), 0);
  ASSERT_EQ(::chown(config_path(tree).c_str(), *uid, *uid), 0);
  tree.write("root-only/SECRET", "root's own\n");
  ::chmod(tree.path("root-only/SECRET").c_str(), 0600);

  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(as_test_user("ln -sfn " + tree.path("root-only/SECRET").string() + " " +
                           autoexec_path(tree)));
  ASSERT_TRUE(fs::is_symlink(autoexec_path(tree)));
  const FileState secret = state_of(tree.path("root-only/SECRET"));
  const FileState link = state_of(autoexec_path(tree));
  const FileState config = state_of(config_path(tree));
  session.send_text("REM INJECTED");
  ASSERT_TRUE(session.wait_for_text("REM INJECTED"));
  EXPECT_TRUE(save_ends_with_report(session, "Path/File access error"));
  EXPECT_TRUE(unchanged(secret, tree.path("root-only/SECRET")));
  EXPECT_TRUE(unchanged(link, autoexec_path(tree)));
  EXPECT_TRUE(unchanged(config, config_path(tree)));
  EXPECT_EQ(tree.listing("root-only"), "SECRET");
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS");
}

// The test user saves into a sticky directory where AUTOEXEC.BAT is root's, writable by all:
// it may not be renamed over, and its owner could not be given back, so it is written in place.
TEST(SaveFaults, AnotherUsersWritableFileInAStickyDirectoryIsWrittenInPlace) {
  const std::optional<uid_t> uid = test_user();
  if (!uid) GTEST_SKIP() << "needs root and the account nobody: acts as a second user";
  ScratchDir tree;
  ::chmod(tree.root().c_str(), 0755);
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  ::chmod(tree.path(kDosDir).c_str(), 01777);
  ::chmod(autoexec_path(tree).c_str(), 0666);
  ASSERT_EQ(::chown(config_path(tree).c_str(), *uid, *uid), 0);
  const FileState before = state_of(autoexec_path(tree));

  Launch launch = editor_launch(tree);
  // The build tree may be closed to other users (a checkout in a private directory): the test
  // user runs a copy of the program from the shared tree.
  const fs::path program = tree.path("bootduet");
  fs::copy_file(launch.argv.front(), program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
  launch.argv.front() = program.string();
  launch.argv.insert(launch.argv.begin(), {"/sbin/runuser", "-u", kTestUser, "--"});
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("REM NEW");
  ASSERT_TRUE(session.wait_for_text("REM NEW"));
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), "REM NEW@ECHO OFF\r\n\r\n");
  EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
  const FileState after = state_of(autoexec_path(tree));
  EXPECT_EQ(after.st.st_ino, before.st.st_ino);
  EXPECT_EQ(after.st.st_uid, 0u);
  EXPECT_EQ(after.st.st_mode, before.st.st_mode);
  EXPECT_EQ(state_of(config_path(tree)).st.st_uid, *uid);
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS") << "the copy is gone again";
}

// AUTOEXEC.BAT is another file mounted over the name: no rename can replace it, but the file
// itself may be written, so it is, in place.
TEST(SaveFaults, AFileMountedOverTheNameIsWrittenInPlace) {
  ScratchDir tree;
  write_dos_files(tree, "unused\r\n", "FILES=40\r\n");
  tree.write("source/AUTOEXEC.SRC", "@ECHO OFF\r\n");
  if (::mount(tree.path("source/AUTOEXEC.SRC").c_str(), autoexec_path(tree).c_str(), nullptr,
              MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{autoexec_path(tree)};
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(tree.read("source/AUTOEXEC.SRC"), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS");
  EXPECT_EQ(tree.listing("source"), "AUTOEXEC.SRC");
}

// CONFIG.SYS is a kernel file mounted over the name: a child's /proc/<pid>/comm, harmless if
// the refusal failed. AUTOEXEC.BAT is saved first; CONFIG.SYS is refused and stays as it was.
TEST(SaveFaults, AKernelFileAsConfigIsRefusedAfterAutoexecIsSaved) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  if (::mount(comm.c_str(), config_path(tree).c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{config_path(tree)};
  const std::optional<std::string> name = test_support::read_bytes(comm);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_TRUE(save_ends_with_report(session, "Path/File access error"));
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(test_support::read_bytes(comm), name);
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS");
}

// Under a file-size limit smaller than the new text, SIGXFSZ must not end the run: the save
// reports "Disk full" in order, and both files and the directory stay as they were.
TEST(SaveFaults, AFileSizeLimitIsDiskFullAndNeverKillsTheRun) {
  ScratchDir tree;
  const std::string autoexec = std::string(3000, 'A') + "\r\n";
  write_dos_files(tree, autoexec, "FILES=40\r\n");
  const FileState autoexec_before = state_of(autoexec_path(tree));
  const FileState config_before = state_of(config_path(tree));
  Launch launch = editor_launch(tree);
  // One block of 1024 bytes: the load reads, the save cannot write the whole text.
  launch.argv.insert(launch.argv.begin(), {"/bin/bash", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""});
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_TRUE(save_ends_with_report(session, "Disk full"));
  EXPECT_TRUE(unchanged(autoexec_before, autoexec_path(tree)));
  EXPECT_TRUE(unchanged(config_before, config_path(tree)));
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS") << "no new file is left";
}

// A 30 KB AUTOEXEC.BAT whose text ends at a Ctrl-Z after 9.4 KB, with a second hard link, so
// the save would write it in place, under a 20 KB limit: the copy of the old content would cross
// it, the new content does not. The file is replaced by a new one instead (the link keeps the
// old content) and the run ends normally.
TEST(SaveFaults, AFileSizeLimitThatStopsOnlyTheCopyOfTheOldContentDoesNotStopTheSave) {
  ScratchDir tree;
  const std::string text = std::string(9400, 'A') + "\r\n";
  const std::string old = text + "\x1a" + std::string(30000 - text.size() - 1, 'z');
  write_dos_files(tree, old, "FILES=40\r\n");
  fs::create_hard_link(autoexec_path(tree), tree.path("AUTOEXEC.LNK"));
  Launch launch = editor_launch(tree);
  launch.argv.insert(launch.argv.begin(),
                     {"/bin/bash", "-c", "ulimit -f 20 && exec \"$0\" \"$@\""});
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_TRUE(read_autoexec(tree) == text + "\r\n");
  EXPECT_TRUE(tree.read("AUTOEXEC.LNK") == old);
  EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
  EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS");
}

// The ways another program locks a whole file.
enum class LockKind { kLockf, kFlock, kOpenFileDescription };

bool take_lock(int fd, LockKind kind) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  switch (kind) {
    case LockKind::kLockf:
      return ::lockf(fd, F_LOCK, 0) == 0;
    case LockKind::kFlock:
      return ::flock(fd, LOCK_EX) == 0;
    case LockKind::kOpenFileDescription:
      return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
  }
  return false;
}

// A file that another program holds a lock on is in use: "Permission denied" before a byte of
// it is written. AUTOEXEC.BAT locked: neither file changes; CONFIG.SYS locked: AUTOEXEC.BAT,
// saved first, is new and CONFIG.SYS is as it was.
TEST(SaveFaults, AFileAnotherProgramHasLockedIsPermissionDeniedAndUnchanged) {
  const struct {
    const char* what;
    LockKind kind;
    bool config_locked;
  } cases[] = {
      {"AUTOEXEC.BAT held with lockf", LockKind::kLockf, false},
      {"AUTOEXEC.BAT held with flock", LockKind::kFlock, false},
      {"AUTOEXEC.BAT held with an OFD lock", LockKind::kOpenFileDescription, false},
      {"CONFIG.SYS held with flock", LockKind::kFlock, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir tree;
    write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
    TmuxSession session(editor_launch(tree));
    ASSERT_TRUE(wait_for_editor(session));
    const test_support::LockHolder holder(c.config_locked ? config_path(tree) : autoexec_path(tree),
                                          [&](int fd) { return take_lock(fd, c.kind); });
    ASSERT_TRUE(holder.locked());
    const FileState autoexec = state_of(autoexec_path(tree));
    const FileState config = state_of(config_path(tree));
    session.send_text("REM NEW");
    ASSERT_TRUE(session.wait_for_text("REM NEW"));
    EXPECT_TRUE(save_ends_with_report(session, "Permission denied"));
    if (c.config_locked) {
      EXPECT_EQ(read_autoexec(tree), "REM NEW@ECHO OFF\r\n\r\n");
    } else {
      EXPECT_TRUE(unchanged(autoexec, autoexec_path(tree)));
    }
    EXPECT_TRUE(unchanged(config, config_path(tree)));
    EXPECT_EQ(tree.listing(kDosDir), "AUTOEXEC.BAT CONFIG.SYS");
  }
}

}  // namespace
}  // namespace bootduet::e2e
