// Disk images: the program loads and saves the two files inside a FAT volume of an image named
// on the command line, and mtools and fsck.fat judge what it wrote.
#include <gtest/gtest.h>

#include <regex>

#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;

// Runs the editor in a tmux session on disk images built in a scratch directory. The ImageEditing
// cases take one Target per way of naming a volume, type a line, save, and compare both files as
// mtools reads them back. ImageRefusal and ImageDamage set up a save that must fail and then check
// that the old contents are still in the image. An image is prepared before the editor starts; the
// lock is the exception, taken once the load is done.
struct Target {
  const char* argument;      // as a user types it
  const char* mtools_image;  // the volume, for mtools: "floppy.img" or a partition of disk.img
  // 0 means that the image is itself the volume and mtools_image names it; with another number
  // partition_image() builds the name for mtools and mtools_image stays empty.
  int partition;
  const char* directory;  // where the two files are inside the volume
  // The text after "REM " on the second line of AUTOEXEC.BAT. It differs between the volumes, so a
  // load from the wrong partition fails the test.
  const char* tag;
};

class ImageEditing : public ::testing::TestWithParam<Target> {};

TEST_P(ImageEditing, LoadsEditsAndSavesTheFilesInsideTheVolume) {
  const Target& t = GetParam();
  ScratchDir tree;
  make_floppy(tree.path("floppy.img"));
  make_partitioned_disk(tree.path("disk.img"));
  const std::string image = t.partition == 0 ? tree.path(t.mtools_image).string()
                                             : partition_image(tree.path("disk.img"), t.partition);
  const std::string dir = std::string(t.directory);
  if (!dir.empty()) {
    shell("mmd -i " + image + " ::" + dir);
    put_file(image, dir + "/AUTOEXEC.BAT", "@ECHO OFF\r\nREM inside\r\n");
    put_file(image, dir + "/CONFIG.SYS", "FILES=40\r\nREM inside\r\n");
  }
  // mtools paths take "/" here, while the user's argument has a backslash: "disk.img\fdos" is read
  // back as "FDOS/AUTOEXEC.BAT".
  const std::string prefix = dir.empty() ? "" : dir + "/";

  TmuxSession session(bootduet_launch(tree, {t.argument}));
  ASSERT_TRUE(wait_for_editor(session));
  const std::string tag = std::string("REM ") + t.tag;
  EXPECT_TRUE(session.wait_until([&](const Screen& s) { return s.text(2, 4, tag.size()) == tag; },
                                 5s, "the loaded text"));
  session.send_text("REM A");
  session.send_keys({"Enter"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 5) == "REM A"; }, 5s,
                                 "the edit"));
  ASSERT_TRUE(save_and_exit(session));
  // The save adds one CR LF at the end of the text, hence the doubled one. CONFIG.SYS gets it too
  // although nothing was typed there, so both files are written.
  EXPECT_EQ(escape_bytes(mtype(image, prefix + "AUTOEXEC.BAT")),
            escape_bytes("REM A\r\n@ECHO OFF\r\n" + tag + "\r\n\r\n"));
  EXPECT_EQ(escape_bytes(mtype(image, prefix + "CONFIG.SYS")),
            escape_bytes("FILES=40\r\n" + tag + "\r\n\r\n"));
  EXPECT_TRUE(volume_clean(image));
}

INSTANTIATE_TEST_SUITE_P(Images, ImageEditing,
                         ::testing::Values(Target{"floppy.img", "floppy.img", 0, "", "floppy"},
                                           Target{"disk.img", "", 2, "",
                                                  "partition 2"},  // the active partition
                                           Target{"disk.img:1", "", 1, "", "partition 1"},
                                           Target{"disk.img\\fdos", "", 2, "FDOS", "inside"}));

TEST(ImageLoad, NoUsableVolumeOrAMissingPartitionShowsTheLoadMessage) {
  ScratchDir tree;
  // 64 KiB of zeros hold neither a boot sector nor a partition table.
  tree.write("blank.img", std::string(64 * 1024, '\0'));
  make_partitioned_disk(tree.path("disk.img"));
  for (const char* argument : {"blank.img", "disk.img:4"}) {
    SCOPED_TRACE(argument);
    TmuxSession session(bootduet_launch(tree, {argument}));
    EXPECT_TRUE(wait_for_load_error(session));
  }
}

class ImageRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    make_floppy(image_);
    before_ = mtype(image_, "AUTOEXEC.BAT");
  }
  // Not part of SetUp(), because two of the tests must change the image before the editor loads
  // it. It returns void, as ASSERT_TRUE requires. The "X" gives the save a changed text.
  void start() {
    session_ = std::make_unique<TmuxSession>(bootduet_launch(tree_, {"floppy.img"}));
    ASSERT_TRUE(wait_for_editor(*session_));
    session_->send_text("X");
  }
  // The order matters: image_ is initialised from tree_, and session_, declared last, is destroyed
  // first, while the directory object still exists.
  ScratchDir tree_;
  std::string image_ = tree_.path("floppy.img").string();
  std::string before_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(ImageRefusal, AFullVolumeKeepsTheOldFile) {
  const std::string listing = shell("mdir -i " + image_ + " ::");
  std::smatch free;
  ASSERT_TRUE(std::regex_search(listing, free, std::regex("([0-9 ]+) bytes free"))) << listing;
  // mdir groups the digits with spaces, so " 1 213 952" has to become "1213952" before std::stoul,
  // which would stop at the first gap and return 1.
  std::string bytes = free[1];
  bytes.erase(std::remove(bytes.begin(), bytes.end(), ' '), bytes.end());
  // A filler of exactly the free byte count takes the last free cluster, so the new text has
  // nowhere to go.
  put_file(image_, "FILLER.BIN", std::string(std::stoul(bytes), 'f'));
  start();
  EXPECT_TRUE(save_ends_with_report(*session_, "Disk full"));
  EXPECT_EQ(mtype(image_, "AUTOEXEC.BAT"), before_);
  EXPECT_TRUE(volume_clean(image_));
}

TEST_F(ImageRefusal, AReadOnlyAttributeIsPathFileAccessError) {
  shell("mattrib -i " + image_ + " +r ::AUTOEXEC.BAT");
  start();
  EXPECT_TRUE(save_ends_with_report(*session_, "Path/File access error"));
  EXPECT_EQ(mtype(image_, "AUTOEXEC.BAT"), before_);
}

TEST_F(ImageRefusal, ALockThatAnotherProgramHoldsIsPermissionDenied) {
  // The editor loads first, so that the lock meets the save and not the load.
  start();
  {
    // An emulator's lock, held while the editor saves.
    const ImageLock lock(image_, 201);
    ASSERT_TRUE(lock.held());
    EXPECT_TRUE(save_ends_with_report(*session_, "Permission denied"));
  }
  EXPECT_EQ(mtype(image_, "AUTOEXEC.BAT"), before_);
}

// A common damage: FDOS's one directory cluster is marked free in both FATs (fsck.fat: "Contains
// a free cluster"). The save must not write the new text over that directory: it refuses, and
// the image stays as it was.
TEST(ImageDamage, ADirectoryClusterMarkedFreeRefusesTheSaveAndLosesNothing) {
  ScratchDir tree;
  const std::string image = tree.path("d.img").string();
  // One 512-byte sector per cluster gives 4 MiB about 8000 clusters, above the 4085 that FAT16
  // needs. A directory cluster then holds 16 entries, enough for the four files with "." and "..".
  shell("mkfs.fat -C -s 1 -F 16 " + image + " 4096");
  shell("mmd -i " + image + " ::FDOS");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"KERNEL.SYS", std::string(1500, 'k')},
      {"COMMAND.COM", std::string(1500, 'c')},
      {"AUTOEXEC.BAT", "@ECHO OFF\r\n"},
      {"CONFIG.SYS", "FILES=40\r\n"}};
  for (const auto& [name, bytes] : files) put_file(image, "FDOS/" + name, bytes);
  // FDOS was made first and so got cluster 2, the first data cluster. The edit of the FAT below
  // relies on that number.
  ASSERT_NE(shell("mshowfat -i " + image + " ::FDOS").find("<2>"), std::string::npos);
  std::string bytes = *test_support::read_bytes(image);
  // Reads a little-endian 16-bit field of the boot sector: the bytes 00 02 give 0x0200, or 512.
  // The casts keep a byte above 0x7F from turning negative.
  const auto field = [&](std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  };
  const std::size_t sector = field(11), reserved = field(14), fat_sectors = field(22);
  for (std::size_t copy = 0; copy < static_cast<unsigned char>(bytes[16]); ++copy) {
    // A FAT16 entry is two bytes, so cluster 2 is at byte 4 of each FAT copy. With 512-byte
    // sectors, 1 reserved and 32 per FAT, copy 1 has it at (1 + 32) * 512 + 4 = 16900.
    const std::size_t entry = (reserved + copy * fat_sectors) * sector + 2 * 2;
    bytes[entry] = bytes[entry + 1] = 0;
  }
  test_support::write_bytes(image, bytes);

  TmuxSession session(bootduet_launch(tree, {"d.img\\FDOS"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("REM NEW");
  EXPECT_TRUE(save_ends_with_report(session, "Device I/O error"));
  // `bytes` still holds the damaged image as it was written before the launch. EXPECT_TRUE keeps a
  // failure from printing two images of 4 MiB.
  EXPECT_TRUE(*test_support::read_bytes(image) == bytes) << "the image changed";
}

}  // namespace
}  // namespace bootduet::e2e
