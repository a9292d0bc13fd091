/*
 * Checks when an image or device counts as in use and what a save then does. The first two tests
 * hand made-up mountinfo text and device numbers to the host functions, so nothing has to be
 * mounted. The other two save into a floppy image while a lock or its permissions stand in the
 * way, compare the error and the bytes, and end with a save that succeeds once the obstacle is
 * gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disk/fat/file_saver.h"
#include "disk/fat/image_volume.h"
#include "disk/fat/testing/fat_test_images.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/mount_use.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::fat {
namespace {

using host::device_in_use;
using host::fuse_mount_sources;
using host::host_uses;
using host::image_in_use;
using host::LoopDevice;
using host::mounted_devices;
using test_support::error_of;
using test_support::read_bytes;

// Two lines of a real mountinfo: the root on 8:2, and a FAT card partition on 8:17.
constexpr std::string_view kMountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "90 22 8:17 / /media/card rw,nosuid shared:45 - vfat /dev/sdb1 rw,fmask=0022\n";

// sdb (8:16) is a whole disk with partitions 8:17 and 8:18; loop0 (7:0) has partition 259:0.
std::optional<dev_t> whole_disk(dev_t device) {
  // Devices not listed, 8:2 among them, have no whole disk above them.
  if (device == makedev(8, 17) || device == makedev(8, 18)) return makedev(8, 16);
  if (device == makedev(259, 0)) return makedev(7, 0);
  return std::nullopt;
}

TEST(ExclusiveUse, AMountedDeviceItsDiskAndAnImageBehindAMountedLoopAreInUse) {
  const std::set<dev_t> mounted = mounted_devices(kMountinfo);
  EXPECT_EQ(mounted, (std::set<dev_t>{makedev(8, 2), makedev(8, 17)}));
  EXPECT_TRUE(device_in_use(makedev(8, 17), mounted, whole_disk)) << "the mounted partition";
  EXPECT_TRUE(device_in_use(makedev(8, 16), mounted, whole_disk)) << "its whole disk";
  // It shares the disk 8:16 with the mounted 8:17, so comparing whole disks alone would wrongly
  // report it.
  EXPECT_FALSE(device_in_use(makedev(8, 18), mounted, whole_disk)) << "a sibling partition";
  EXPECT_FALSE(device_in_use(makedev(8, 32), mounted, whole_disk)) << "another disk";

  // The loop device 7:0 is backed by file 1234 on device 8:2.
  const std::vector<LoopDevice> loops = {{makedev(7, 0), makedev(8, 2), 1234}};
  const std::set<dev_t> loop_partition_mounted = {makedev(259, 0)};
  // The mount is on 259:0, so the answer has to go from the image to its loop device and on to
  // that device's partition.
  EXPECT_TRUE(image_in_use(makedev(8, 2), 1234, loops, loop_partition_mounted, whole_disk));
  // Here 8:2, which holds the image, is mounted; that alone does not put the image in use.
  EXPECT_FALSE(image_in_use(makedev(8, 2), 1234, loops, mounted, whole_disk)) << "loop not mounted";
  EXPECT_FALSE(image_in_use(makedev(8, 2), 99, loops, loop_partition_mounted, whole_disk));
  // Lines that are empty, too short or without a numeric device are skipped rather than raising an
  // error.
  EXPECT_TRUE(mounted_devices("garbage\n\n1 2\n1 2 x:y\n").empty());
}

// fusefat's mount of an image, a path with a blank in it as mountinfo escapes it: the device
// number 0:52 is anonymous, so only the source names what is in use.
TEST(ExclusiveUse, TheSourceOfAFuseMountIsInUse) {
  test_support::ScratchDir dir;
  const std::string image = dir.path("my disk.img").string();
  const std::string other = dir.path("other.img").string();
  testing::make_floppy(image);
  testing::make_floppy(other);
  // mountinfo writes a blank as a backslash and its octal code, 040; the source must come back
  // unescaped to equal the path.
  std::string escaped = image;
  escaped.replace(escaped.find(' '), 1, "\\040");
  const std::string mountinfo = std::string(kMountinfo) +
                                "120 22 0:52 / /mnt/dos rw,nosuid - fuse.fusefat " + escaped +
                                " rw,user_id=0,group_id=0\n";
  EXPECT_EQ(fuse_mount_sources(mountinfo), std::vector<std::string>{image});
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_TRUE(host_uses(st, mountinfo));
  EXPECT_FALSE(host_uses(st, kMountinfo)) << "no FUSE mount";
  // Both images lie in one directory, so a match on the device number alone would fail here.
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_FALSE(host_uses(st, mountinfo)) << "another image";
  // A kernel mount counts by its device number, not its source; a FUSE source may be no file.
  EXPECT_TRUE(fuse_mount_sources(kMountinfo).empty());
  EXPECT_EQ(fuse_mount_sources("1 2 0:40 / /x rw - fuse.sshfs host:/srv rw\n"),
            std::vector<std::string>{"host:/srv"});
}

// Opening and saving both happen inside error_of, so an error from either step is the result; 0
// means neither raised one.
int save_error(const std::string& image) {
  return error_of([&] {
    ImageVolume opened = testing::open_volume(image, kDefaultPartition, true);
    save_file(opened.volume(), {"AUTOEXEC.BAT"}, "new\r\n", DosTimestamp{});
  });
}

TEST(ExclusiveUse, ALockHeldElsewhereIs70AndNoWritePermission75WithNothingWritten) {
  test_support::ScratchDir dir;
  const std::string image = dir.path("floppy.img").string();
  testing::make_floppy(image);
  const std::string before = *read_bytes(image);
  {
    // The lock lasts until this block ends, so the saves below meet only the permissions.
    const testing::ImageLock lock(image, 100);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(save_error(image), 70);
  }
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  EXPECT_EQ(save_error(image), 75);
  // One comparison after both refused saves covers them both.
  EXPECT_TRUE(*read_bytes(image) == before);
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  EXPECT_EQ(save_error(image), 0) << "the lock went with its holder";
}

// The kind of lock mtools and flock(1) take, held by another process for as long as it runs.
TEST(ExclusiveUse, AFlockHeldByAnotherProcessIs70WithNothingWritten) {
  test_support::ScratchDir dir;
  const std::string image = dir.path("floppy.img").string();
  testing::make_floppy(image);
  const std::string before = *read_bytes(image);
  // The pipe tells the parent when the child has its lock; without it the save could run first and
  // succeed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(image.c_str(), O_RDONLY);
    // The child leaves only through _exit or the signal, so it never runs the parent's cleanup,
    // which includes the scratch directory's destructor.
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent closed its write end, so a child that dies early gives a read of 0 here instead of
  // a wait without end.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  // An EXPECT lets the test go on to kill and reap the child even when the lock failed.
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(save_error(image), 70);
  EXPECT_TRUE(*read_bytes(image) == before);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // waitpid has returned, so the holder's descriptor is closed and its lock released.
  EXPECT_EQ(save_error(image), 0) << "the lock went with its holder";
}

}  // namespace
}  // namespace bootduet::disk::fat
