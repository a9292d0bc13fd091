// A file another program holds an exclusive lock on is refused at load, so that no edit starts
// that no save could keep; a shared lock loads (and its save is refused later). Each lock is
// held by another process, as a real other program would hold it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "disk/fat/testing/fat_test_images.h"
#include "dos/files.h"
#include "dos/testing/file_round_trip.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

using test_support::error_of;
using test_support::LockHolder;
using test_support::ScratchDir;

enum class Lock { kFlockEx, kFlockSh, kPosixWrite, kPosixRead, kOfdWrite, kOfdRead, kQemuRunning };

// Takes `lock` on `path` in `fd`; false when it could not be taken.
bool take(int fd, Lock lock) {
  struct flock range {};
  range.l_whence = SEEK_SET;
  range.l_start = 4096;  // part of the file only: any part counts
  range.l_len = 512;
  switch (lock) {
    case Lock::kFlockEx:
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case Lock::kFlockSh:
      return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    case Lock::kPosixWrite:
    case Lock::kPosixRead:
      range.l_type = lock == Lock::kPosixWrite ? F_WRLCK : F_RDLCK;
      return ::fcntl(fd, F_SETLK, &range) == 0;
    case Lock::kOfdWrite:
    case Lock::kOfdRead:
      range.l_type = lock == Lock::kOfdWrite ? F_WRLCK : F_RDLCK;
      return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
    case Lock::kQemuRunning:
      // A running VM's image: read locks on the permission bytes from 100 on and the
      // "shared" bytes from 200 on.
      range.l_type = F_RDLCK;
      for (const off_t byte : {100, 101, 103, 201, 202, 204}) {
        range.l_start = byte;
        range.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &range) != 0) return false;
      }
      return true;
  }
  return false;
}

struct LockCase {
  const char* name;
  Lock lock;
  int load_error;  // 0: loads
};

constexpr LockCase kLocks[] = {
    {"flock LOCK_EX", Lock::kFlockEx, 70},       {"flock LOCK_SH", Lock::kFlockSh, 0},
    {"POSIX write lock", Lock::kPosixWrite, 70}, {"POSIX read lock", Lock::kPosixRead, 0},
    {"OFD write lock", Lock::kOfdWrite, 70},     {"OFD read lock", Lock::kOfdRead, 0},
    {"QEMU's locks", Lock::kQemuRunning, 0},
};

// The load of `dos_path` while `locked` (the file itself or the image it lies in) is held; a
// shared lock loads the same text as no lock, and its save is still refused.
void expect_loads_only_without_exclusive_locks(const std::string& locked,
                                               const std::string& dos_path) {
  const std::string text = testing::load_lines(dos_path);
  ASSERT_FALSE(text.empty());
  for (const LockCase& c : kLocks) {
    SCOPED_TRACE(c.name);
    const LockHolder holder(locked, [&](int fd) { return take(fd, c.lock); });
    ASSERT_TRUE(holder.locked());
    std::string loaded;
    EXPECT_EQ(error_of([&] { loaded = testing::load_lines(dos_path); }), c.load_error);
    if (c.load_error == 0) {
      EXPECT_EQ(loaded, text);
      EXPECT_EQ(error_of([&] { testing::save_bytes(dos_path, "REM NEW\r\n"); }), 70);
    }
  }
  EXPECT_EQ(testing::load_lines(dos_path), text) << "the locks went with their holder";
}

TEST(LoadLocks, AHostFileLoadsOnlyWithoutAnExclusiveLock) {
  ScratchDir tree;
  tree.write("dos/autoexec.bat", "@ECHO OFF\r\n" + std::string(8192, 'x') + "\r\n");
  expect_loads_only_without_exclusive_locks(tree.path("dos/autoexec.bat").string(),
                                            tree.path("dos").string() + "\\AUTOEXEC.BAT");
}

TEST(LoadLocks, AFileInAnImageLoadsOnlyWithoutAnExclusiveLockOnTheImage) {
  ScratchDir tree;
  const std::string image = tree.path("floppy.img").string();
  disk::fat::testing::make_floppy(image);
  expect_loads_only_without_exclusive_locks(image, image + "\\CONFIG.SYS");
}

TEST(LoadLocks, AFileInAQcow2LoadsOnlyWithoutAnExclusiveLockOnTheContainer) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  const std::string image = tree.path("floppy.qcow2").string();
  disk::fat::testing::make_floppy(raw);
  disk::fat::testing::shell("qemu-img convert -f raw -O qcow2 '" + raw + "' '" + image + "'");
  expect_loads_only_without_exclusive_locks(image, image + "\\AUTOEXEC.BAT");
}

// The question leaves nothing behind: while the load still holds the file and the image open,
// another program may take either exclusive lock on them.
TEST(LoadLocks, TheLoadHoldsNoLockWhileItReads) {
  ScratchDir tree;
  const std::string image = tree.path("floppy.img").string();
  disk::fat::testing::make_floppy(image);
  tree.write("autoexec.bat", "@ECHO OFF\r\n");
  const std::string host = tree.path("autoexec.bat").string();
  Files files;
  const Files::ImageHold hold(files);
  for (const auto& [locked, dos_path] :
       {std::pair{host, host}, std::pair{image, image + "\\CONFIG.SYS"}}) {
    SCOPED_TRACE(dos_path);
    const int handle = files.open_input(dos_path);
    EXPECT_FALSE(files.at_end(handle));
    for (const Lock lock : {Lock::kFlockEx, Lock::kOfdWrite}) {
      const LockHolder holder(locked, [&](int fd) { return take(fd, lock); });
      EXPECT_TRUE(holder.locked());
    }
    files.close_all();
  }
}

}  // namespace
}  // namespace bootduet::dos
