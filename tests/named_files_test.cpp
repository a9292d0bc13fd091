// The files a disk image names are outside input, as the image is: an extent that a save writes
// must be a part of the image (beneath its directory, no link), held to every check the image is,
// and a backing file is read with no more rights than the image's owner has. Each case is an
// attack on root's save, and nothing outside the image may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "disk/fat/testing/fat_test_images.h"
#include "dos/files.h"
#include "dos/testing/file_round_trip.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/file_state.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

namespace fs = std::filesystem;
using namespace disk::fat::testing;
using test_support::error_of;
using test_support::FileState;
using test_support::ScratchDir;
using test_support::state_of;
using test_support::unchanged;

std::string load(const std::string& path) {
  return testing::load_lines(path);
}

void save(const std::string& path, const std::string& bytes) {
  testing::save_bytes(path, bytes);
}

// A floppy's first 33 sectors (boot sector, FATs, root directory) in one flat extent and its
// data area in a second, named as `second` says: every cluster a save writes lies in the second.
constexpr int kTablesSectors = 33;
constexpr int kFloppySectors = 2880;

class FlatVmdk {
 public:
  FlatVmdk() {
    make_floppy(dir_.path("floppy.img").string());
    const std::string floppy = *dir_.read("floppy.img");
    tables_ = floppy.substr(0, kTablesSectors * 512);
    data_ = floppy.substr(kTablesSectors * 512);
    dir_.write("vm/disk-f001.vmdk", tables_);
  }
  const ScratchDir& dir() const { return dir_; }
  const std::string& data() const { return data_; }
  // The descriptor in vm/, naming `second` for the data area; padded to a sector as qemu-img
  // writes one.
  std::string describe(const std::string& second) const {
    std::string text =
        "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
        "createType=\"twoGbMaxExtentFlat\"\n\n# Extent description\n"
        "RW " +
        std::to_string(kTablesSectors) +
        " FLAT \"disk-f001.vmdk\" 0\n"
        "RW " +
        std::to_string(kFloppySectors - kTablesSectors) + " FLAT \"" + second +
        "\" 0\n\nddb.adapterType = \"ide\"\n";
    text.resize(512, '\0');
    dir_.write("vm/disk.vmdk", text);
    return dir_.path("vm/disk.vmdk").string();
  }

 private:
  ScratchDir dir_;
  std::string tables_;
  std::string data_;
};

TEST(NamedFiles, AnExtentOutsideTheImagesDirectoryIsNoPartOfIt) {
  struct Case {
    const char* name;
    // The second extent's name; `victim` is a copy of the data area that lies outside vm/.
    std::string (*second)(const ScratchDir& dir);
  };
  const Case cases[] = {
      {"absolute name", [](const ScratchDir& d) { return d.path("outside/victim.bin").string(); }},
      {"parent directory", [](const ScratchDir&) { return std::string("../outside/victim.bin"); }},
      {"link in the directory",
       [](const ScratchDir& d) {
         fs::create_symlink(d.path("outside/victim.bin"), d.path("vm/disk-f002.vmdk"));
         return std::string("disk-f002.vmdk");
       }},
      {"link to a directory on the way",
       [](const ScratchDir& d) {
         fs::create_directory_symlink(d.path("outside"), d.path("vm/sub"));
         return std::string("sub/victim.bin");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatVmdk vmdk;
    vmdk.dir().write("outside/victim.bin", vmdk.data());
    const std::string image = vmdk.describe(c.second(vmdk.dir()));
    const FileState victim = state_of(vmdk.dir().path("outside/victim.bin"));
    EXPECT_EQ(error_of([&] { load(image + "\\AUTOEXEC.BAT"); }), 72);
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "REM ROOT WAS HERE\r\n"); }), 72);
    EXPECT_TRUE(unchanged(victim, vmdk.dir().path("outside/victim.bin")));
  }
}

TEST(NamedFiles, AnExtentInASubdirectoryIsLoadedAndSaved) {
  const FlatVmdk vmdk;
  vmdk.dir().write("vm/parts/disk-f002.vmdk", vmdk.data());
  const std::string image = vmdk.describe("parts/disk-f002.vmdk");
  const std::string old_config = load(image + "\\CONFIG.SYS");
  save(image + "\\AUTOEXEC.BAT", "REM SAVED\r\n");
  EXPECT_EQ(load(image + "\\AUTOEXEC.BAT"), "REM SAVED\r\n");
  EXPECT_EQ(load(image + "\\CONFIG.SYS"), old_config);
  EXPECT_NE(*vmdk.dir().read("vm/parts/disk-f002.vmdk"), vmdk.data());
}

// The image's owner swaps the extent for a link to a file only root may write, after the load.
TEST(NamedFiles, AnExtentSwappedForALinkAfterTheLoadIsNotWritten) {
  const FlatVmdk vmdk;
  vmdk.dir().write("vm/disk-f002.vmdk", vmdk.data());
  vmdk.dir().write("outside/victim.bin", vmdk.data());
  const std::string image = vmdk.describe("disk-f002.vmdk");
  EXPECT_NE(load(image + "\\AUTOEXEC.BAT"), "");
  fs::remove(vmdk.dir().path("vm/disk-f002.vmdk"));
  fs::create_symlink(vmdk.dir().path("outside/victim.bin"), vmdk.dir().path("vm/disk-f002.vmdk"));
  const FileState victim = state_of(vmdk.dir().path("outside/victim.bin"));
  EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "REM ROOT WAS HERE\r\n"); }), 72);
  EXPECT_TRUE(unchanged(victim, vmdk.dir().path("outside/victim.bin")));
}

// Whatever keeps the image itself from being written keeps each extent from it: a lock another
// program holds, of either kind, and no write permission bit (for root too).
TEST(NamedFiles, AnExtentGetsEveryCheckTheImageGets) {
  struct Case {
    const char* name;
    int error;
    // Does to the extent what another program would; returns a descriptor to close after.
    int (*hold)(const std::string& extent);
  };
  const Case cases[] = {
      {"flock", 70,
       [](const std::string& extent) {
         const int fd = ::open(extent.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return fd;
       }},
      {"record lock", 70,
       [](const std::string& extent) {
         const int fd = ::open(extent.c_str(), O_RDONLY | O_CLOEXEC);
         struct flock lock {};
         lock.l_type = F_RDLCK;
         lock.l_whence = SEEK_SET;
         lock.l_start = 4096;
         lock.l_len = 1;
         EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
         return fd;
       }},
      {"no write bit", 75,
       [](const std::string& extent) {
         EXPECT_EQ(::chmod(extent.c_str(), 0444), 0);
         return -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatVmdk vmdk;
    vmdk.dir().write("vm/disk-f002.vmdk", vmdk.data());
    const std::string image = vmdk.describe("disk-f002.vmdk");
    const std::string extent = vmdk.dir().path("vm/disk-f002.vmdk").string();
    const std::string old_autoexec = load(image + "\\AUTOEXEC.BAT");
    const int held = c.hold(extent);
    const FileState before = state_of(extent);
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "REM NEW\r\n"); }), c.error);
    EXPECT_TRUE(unchanged(before, extent));
    if (held >= 0) ::close(held);
    EXPECT_EQ(load(image + "\\AUTOEXEC.BAT"), old_autoexec);
  }
}

// An extent is written by every save, so an exclusive lock on it refuses the load, as one on the
// image does; a shared one loads.
TEST(NamedFiles, AnExtentLockedExclusivelyFailsTheLoad) {
  const FlatVmdk vmdk;
  vmdk.dir().write("vm/disk-f002.vmdk", vmdk.data());
  const std::string image = vmdk.describe("disk-f002.vmdk");
  const std::string extent = vmdk.dir().path("vm/disk-f002.vmdk").string();
  const std::string old_autoexec = load(image + "\\AUTOEXEC.BAT");
  for (const int operation : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(operation == LOCK_EX ? "LOCK_EX" : "LOCK_SH");
    const int fd = ::open(extent.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, operation | LOCK_NB), 0);
    std::string loaded;
    EXPECT_EQ(error_of([&] { loaded = load(image + "\\AUTOEXEC.BAT"); }),
              operation == LOCK_EX ? 70 : 0);
    if (operation == LOCK_SH) {
      EXPECT_EQ(loaded, old_autoexec);
    }
    ::close(fd);
  }
}

// chattr's flags on a file, where the file system and our privileges allow them.
bool set_inode_flags(const std::string& path, int set, int clear) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = (flags | set) & ~clear;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// An immutable or append-only extent cannot be written in place, by root either: the save
// refuses before it writes anything anywhere.
TEST(NamedFiles, AnImmutableOrAppendOnlyExtentStopsTheSave) {
  std::string skipped;
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
    const FlatVmdk vmdk;
    vmdk.dir().write("vm/disk-f002.vmdk", vmdk.data());
    const std::string image = vmdk.describe("disk-f002.vmdk");
    const std::string extent = vmdk.dir().path("vm/disk-f002.vmdk").string();
    if (!set_inode_flags(extent, flag, 0)) {
      skipped = "chattr +i and +a need root and a file system with inode flags";
      continue;
    }
    const FileState tables = state_of(vmdk.dir().path("vm/disk-f001.vmdk"));
    const FileState before = state_of(extent);
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "REM NEW\r\n"); }), 75);
    EXPECT_TRUE(unchanged(before, extent));
    EXPECT_TRUE(unchanged(tables, vmdk.dir().path("vm/disk-f001.vmdk")));
    EXPECT_TRUE(set_inode_flags(extent, 0, flag));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The second user the tests act as: the system's unprivileged account. Nothing when this run
// cannot act as it.
std::optional<uid_t> test_user() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return user->pw_uid;
}

// A user's qcow2 overlay whose backing file is root's: root edits the overlay. Reading the base
// with root's rights would copy its clusters into the user's file.
TEST(NamedFiles, ABackingFileIsReadWithTheRightsOfTheImagesOwner) {
  const std::optional<uid_t> uid = test_user();
  if (!uid) GTEST_SKIP() << "needs root and the account nobody: acts as a second user";
  struct Case {
    const char* name;
    mode_t base_directory_mode;
    mode_t base_mode;
    int load_error;
  };
  const Case cases[] = {
      {"root's own base", 0700, 0600, 72},
      {"a base the owner may read", 0755, 0644, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ::chmod(dir.root().c_str(), 0755);
    make_floppy(dir.path("floppy.img").string());
    dir.make_directory("base");
    dir.make_directory("user");
    const std::string base = dir.path("base/base.qcow2").string();
    const std::string overlay = dir.path("user/overlay.qcow2").string();
    shell("qemu-img convert -f raw -O qcow2 " + dir.path("floppy.img").string() + " " + base);
    shell("qemu-img create -f qcow2 -F qcow2 -b " + base + " " + overlay);
    ASSERT_EQ(::chown(dir.path("user").c_str(), *uid, *uid), 0);
    ASSERT_EQ(::chown(overlay.c_str(), *uid, *uid), 0);
    ::chmod(base.c_str(), c.base_mode);
    ::chmod(dir.path("base").c_str(), c.base_directory_mode);
    const FileState before = state_of(overlay);
    EXPECT_EQ(error_of([&] { load(overlay + "\\AUTOEXEC.BAT"); }), c.load_error);
    EXPECT_EQ(error_of([&] { save(overlay + "\\AUTOEXEC.BAT", "REM NEW\r\n"); }), c.load_error);
    if (c.load_error != 0) {
      EXPECT_TRUE(unchanged(before, overlay));
    } else {
      EXPECT_EQ(load(overlay + "\\AUTOEXEC.BAT"), "REM NEW\r\n");
    }
    // The program's own rights are given back after each open.
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(::setfsgid(static_cast<gid_t>(-1)), 0);
    ::chmod(dir.path("base").c_str(), 0755);
  }
}

}  // namespace
}  // namespace bootduet::dos
