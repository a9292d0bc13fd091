// DOS paths that pass through an image or a device reach the files inside its FAT volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "disk/fat/testing/fat_test_images.h"
#include "dos/files.h"
#include "dos/testing/image_openings.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

using test_support::error_of;
using namespace disk::fat::testing;
using testing::descriptors_on;
using testing::ImageOpenings;

class VolumeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_floppy(path("Floppy.img"));
    make_partitioned_disk(path("disk.img"));
    shell("mmd -i " + partition_image(path("disk.img"), 1) + " ::FDOS");
    put_file(partition_image(path("disk.img"), 1), "FDOS/CONFIG.SYS", "FDOS\r\n");
    std::filesystem::create_directories(path("mnt"));
    std::filesystem::create_symlink(path("Floppy.img"), path("mnt/a"));
  }
  std::string path(const std::string& relative) const { return dir_.path(relative).string(); }

  std::string read(std::string_view dos_path) {
    Files files(posix_file_system(), DriveMap{path("mnt")});
    const int handle = files.open_input(dos_path);
    std::string text;
    while (!files.at_end(handle)) text += files.read_line(handle) + "|";
    files.close_all();
    return text;
  }

  test_support::ScratchDir dir_;
};

TEST_F(VolumeFilesTest, AnImageOrADriveThatIsOneIsEnteredByNamePartitionAndCase) {
  const std::string root = dir_.root().string();
  EXPECT_EQ(read(root + "\\FLOPPY.IMG\\AUTOEXEC.BAT"), "@ECHO OFF|REM floppy|");
  EXPECT_EQ(read(root + "/floppy.img/config.sys"), "FILES=40|REM floppy|");
  EXPECT_EQ(read("A:\\autoexec.bat"), "@ECHO OFF|REM floppy|");  // /mnt/a links to the image
  EXPECT_EQ(read(root + "\\DISK.IMG\\AUTOEXEC.BAT"), "@ECHO OFF|REM partition 2|");
  EXPECT_EQ(read(root + "\\DISK.IMG:1\\fdos\\config.sys"), "FDOS|");
  EXPECT_EQ(read(root + "\\disk.img:5\\AUTOEXEC.BAT"), "@ECHO OFF|REM partition 5|");
  EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG:4\\AUTOEXEC.BAT"); }), 68);
  EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG:1\\MISSING.BAT"); }), 53);
  EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG:1\\NODIR\\CONFIG.SYS"); }), 76);
  EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG:1\\FDOS"); }), 75);
  EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG:1\\F*"); }), 64);
}

// Two files read from one image within a hold come from one opening of it, which the hold's end
// closes; without a hold, closing the files closes the image.
TEST_F(VolumeFilesTest, AHoldKeepsAnImageOpenForTheNextFileAndNoLonger) {
  const std::string root = dir_.root().string();
  const std::filesystem::path floppy = path("Floppy.img");
  int openings = 0;
  Files files(std::make_unique<ImageOpenings>(&openings), DriveMap{path("mnt")});
  const auto read = [&](const std::string& dos_path) {
    const int handle = files.open_input(dos_path);
    std::string text;
    while (!files.at_end(handle)) text += files.read_line(handle) + "|";
    files.close_all();
    return text;
  };
  {
    const Files::ImageHold hold(files);
    EXPECT_EQ(read(root + "\\FLOPPY.IMG\\AUTOEXEC.BAT"), "@ECHO OFF|REM floppy|");
    // The image, and the walk's look at it (O_PATH), for the next file.
    const int open_on_floppy = descriptors_on(floppy);
    EXPECT_GT(open_on_floppy, 0);
    EXPECT_EQ(read(root + "\\FLOPPY.IMG\\config.sys"), "FILES=40|REM floppy|");
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(descriptors_on(floppy), open_on_floppy);
    // Another directory, another partition, a name DOS refuses: each as without the hold.
    EXPECT_EQ(read(root + "\\DISK.IMG:1\\fdos\\config.sys"), "FDOS|");
    EXPECT_EQ(read(root + "\\DISK.IMG\\AUTOEXEC.BAT"), "@ECHO OFF|REM partition 2|");
    EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG\\F*"); }), 64);
    EXPECT_EQ(error_of([&] { read(root + "\\DISK.IMG\\MISSING.BAT"); }), 53);
    EXPECT_EQ(openings, 3);
  }
  EXPECT_EQ(descriptors_on(floppy), 0);
  EXPECT_EQ(descriptors_on(path("disk.img")), 0);

  EXPECT_EQ(read(root + "\\FLOPPY.IMG\\AUTOEXEC.BAT"), "@ECHO OFF|REM floppy|");
  EXPECT_EQ(descriptors_on(floppy), 0);
  EXPECT_EQ(read(root + "\\FLOPPY.IMG\\config.sys"), "FILES=40|REM floppy|");
  EXPECT_EQ(openings, 5);
}

// Counts the openings of files for writing.
class WritableOpenings final : public testing::ForwardingFileSystem {
 public:
  explicit WritableOpenings(int* count) : count_(count) {}
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    const int fd = ForwardingFileSystem::open_at(directory, name, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) ++*count_;
    return fd;
  }

 private:
  int* count_;
};

// Both files of a save into one image go through one opening of it for writing (and one look at
// who else writes it) while a hold lives, each file whole on the disk before the next; another
// partition of the image is opened on its own, the first one's locks given up.
TEST_F(VolumeFilesTest, AHoldSavesBothFilesThroughOneOpeningOfTheImage) {
  const std::string root = dir_.root().string();
  int openings = 0;
  Files files(std::make_unique<WritableOpenings>(&openings), DriveMap{path("mnt")});
  const auto save = [&](const std::string& dos_path, const std::string& text) {
    files.write(files.open_output(dos_path), text);
    files.close_all();
  };
  {
    const Files::ImageHold hold(files);
    save(root + "\\FLOPPY.IMG\\AUTOEXEC.BAT", "REM new\r\n");
    EXPECT_EQ(mtype(path("Floppy.img"), "AUTOEXEC.BAT"), "REM new\r\n") << "whole before the next";
    save(root + "\\FLOPPY.IMG\\CONFIG.SYS", "FILES=30\r\n");
    EXPECT_EQ(openings, 1);
    save(root + "\\DISK.IMG:1\\AUTOEXEC.BAT", "REM one\r\n");
    save(root + "\\DISK.IMG\\AUTOEXEC.BAT", "REM two\r\n");
    EXPECT_EQ(openings, 3);
  }
  EXPECT_EQ(descriptors_on(path("Floppy.img")), 0);
  EXPECT_EQ(descriptors_on(path("disk.img")), 0);
  {
    // A file read after a save within one hold gets the image afresh, the save's locks given up.
    const Files::ImageHold hold(files);
    save(root + "\\FLOPPY.IMG\\CONFIG.SYS", "FILES=30\r\n");
    const int handle = files.open_input(root + "\\FLOPPY.IMG\\CONFIG.SYS");
    EXPECT_EQ(files.read_line(handle), "FILES=30");
    files.close_all();
  }
  EXPECT_EQ(openings, 4);
  EXPECT_EQ(mtype(path("Floppy.img"), "CONFIG.SYS"), "FILES=30\r\n");
  EXPECT_EQ(mtype(partition_image(path("disk.img"), 1), "AUTOEXEC.BAT"), "REM one\r\n");
  EXPECT_EQ(mtype(partition_image(path("disk.img"), 2), "AUTOEXEC.BAT"), "REM two\r\n");
  EXPECT_TRUE(volume_clean(path("Floppy.img")));
  EXPECT_TRUE(volume_clean(partition_image(path("disk.img"), 1)));
  // Without a hold each file opens the image afresh.
  save(root + "\\FLOPPY.IMG\\AUTOEXEC.BAT", "REM again\r\n");
  save(root + "\\FLOPPY.IMG\\CONFIG.SYS", "FILES=20\r\n");
  EXPECT_EQ(openings, 6);
}

// The save writes only where the load read: a drive that led into one image at the load and
// leads into another (or to a host directory) at the save is refused, and nothing is written.
TEST_F(VolumeFilesTest, ASaveIntoAnotherImageThanTheLoadsIsRefused) {
  make_floppy(path("Other.img"));
  std::filesystem::create_directories(path("dir"));
  std::filesystem::create_directories(path("copy"));
  make_floppy(path("copy/Floppy.img"));  // the same name in another directory
  Files files(posix_file_system(), DriveMap{path("mnt")});
  const int handle = files.open_input("A:\\AUTOEXEC.BAT");
  while (!files.at_end(handle)) files.read_line(handle);
  files.close_all();
  for (const std::string& target : {path("Other.img"), path("copy/Floppy.img"), path("dir")}) {
    std::filesystem::remove(path("mnt/a"));
    std::filesystem::create_symlink(target, path("mnt/a"));
    EXPECT_EQ(error_of([&] { files.open_output("A:\\AUTOEXEC.BAT"); }), 75) << target;
  }
  EXPECT_EQ(mtype(path("Other.img"), "AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n");
  EXPECT_EQ(mtype(path("copy/Floppy.img"), "AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n");
  EXPECT_FALSE(std::filesystem::exists(path("dir/AUTOEXEC.BAT")));
  // Back where the load read, the save goes ahead.
  std::filesystem::remove(path("mnt/a"));
  std::filesystem::create_symlink(path("Floppy.img"), path("mnt/a"));
  const int out = files.open_output("A:\\AUTOEXEC.BAT");
  files.write(out, "NEW\r\n");
  files.close_all();
  EXPECT_EQ(mtype(path("Floppy.img"), "AUTOEXEC.BAT"), "NEW\r\n");
}

// The image given another spelling since the load (a sync tool that writes it again in its own
// letters) is the image the load read: the save goes into it. Beside a second spelling it is
// refused, as either could be the image that was read.
TEST_F(VolumeFilesTest, AnImageNamedAgainInOtherLettersIsTheLoadsImage) {
  const std::string dos_path = dir_.root().string() + "\\FLOPPY.IMG\\AUTOEXEC.BAT";
  Files files;
  const int handle = files.open_input(dos_path);
  while (!files.at_end(handle)) files.read_line(handle);
  files.close_all();
  std::filesystem::rename(path("Floppy.img"), path("FLOPPY.IMG"));
  const int out = files.open_output(dos_path);
  files.write(out, "NEW\r\n");
  files.close_all();
  EXPECT_EQ(mtype(path("FLOPPY.IMG"), "AUTOEXEC.BAT"), "NEW\r\n");

  make_floppy(path("floppy.img"));
  EXPECT_EQ(error_of([&] { files.open_output(dos_path); }), 75);
  EXPECT_EQ(mtype(path("floppy.img"), "AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n");
}

TEST_F(VolumeFilesTest, OutputReplacesTheFileInsideTheVolumeAtTheClose) {
  const std::string image = path("Floppy.img");
  Files files;
  const int handle = files.open_output(dir_.root().string() + "\\FLOPPY.IMG\\AUTOEXEC.BAT");
  files.write(handle, "NEW\r\n");
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n") << "not before the close";
  files.close_all();
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_TRUE(fsck_clean(image));

  // Abandoned output leaves the volume as it was.
  const int again = files.open_output(dir_.root().string() + "\\FLOPPY.IMG\\AUTOEXEC.BAT");
  files.write(again, "LOST\r\n");
  files.abandon_all();
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "NEW\r\n");
}

// Between the walk that checked the image and its open, the image's name is given to another
// image: as a link to it, or by a rename.
class SwappingFileSystem final : public testing::ForwardingFileSystem {
 public:
  SwappingFileSystem(std::filesystem::path dir, bool as_link)
      : dir_(std::move(dir)), as_link_(as_link) {}
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_PATH) == 0 && !swapped) {  // the image itself, opened to be read or written
      swapped = true;
      std::filesystem::rename(dir_ / "Floppy.img", dir_ / "moved.img");
      if (as_link_) {
        std::filesystem::create_symlink(dir_ / "Other.img", dir_ / "Floppy.img");
      } else {
        std::filesystem::copy_file(dir_ / "Other.img", dir_ / "Floppy.img");
      }
    }
    return ForwardingFileSystem::open_at(directory, name, flags, mode);
  }
  bool swapped = false;

 private:
  std::filesystem::path dir_;
  bool as_link_;
};

// The save still goes into the file the walk checked, never where the link leads.
TEST_F(VolumeFilesTest, AnImageSwappedForALinkAfterTheCheckIsNotFollowed) {
  make_floppy(path("Other.img"));
  const std::string other = *test_support::read_bytes(path("Other.img"));
  auto fs = std::make_unique<SwappingFileSystem>(dir_.root(), true);
  SwappingFileSystem& watched = *fs;
  Files files(std::move(fs), DriveMap{path("mnt")});
  const int out = files.open_output(dir_.root().string() + "\\FLOPPY.IMG\\AUTOEXEC.BAT");
  files.write(out, "NEW\r\n");
  files.close_all();
  ASSERT_TRUE(watched.swapped);
  EXPECT_TRUE(*test_support::read_bytes(path("Other.img")) == other) << "the link was followed";
  EXPECT_EQ(mtype(path("moved.img"), "AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_TRUE(fsck_clean(path("moved.img")));
}

// A load never reads another image than the one the walk checked: it is refused (75).
TEST_F(VolumeFilesTest, AnImageSwappedAfterTheCheckIsNotRead) {
  make_floppy(path("Other.img"));
  put_file(path("Other.img"), "AUTOEXEC.BAT", "OTHER\r\n");
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "a link" : "a rename");
    std::filesystem::remove(path("Floppy.img"));
    make_floppy(path("Floppy.img"));
    auto fs = std::make_unique<SwappingFileSystem>(dir_.root(), as_link);
    SwappingFileSystem& watched = *fs;
    Files files(std::move(fs), DriveMap{path("mnt")});
    EXPECT_EQ(
        error_of([&] { files.open_input(dir_.root().string() + "\\FLOPPY.IMG\\AUTOEXEC.BAT"); }),
        75);
    files.close_all();
    EXPECT_TRUE(watched.swapped);
    std::filesystem::remove(path("moved.img"));
  }
}

// A new file that the volume cannot take is refused at the open, before any content comes.
TEST_F(VolumeFilesTest, ANewFileTheVolumeCannotTakeIsRefusedAtTheOpen) {
  const std::string full = path("full.img");
  shell("mkfs.fat -C -F 12 -r 16 " + full + " 1440");
  shell("cd " + path("") +
        " && mkdir fill && for i in $(seq -w 1 16); do : >fill/F$i.TXT; done && mcopy -i " + full +
        " fill/* ::");
  const std::string root = dir_.root().string();
  Files files;
  for (const auto& [dos_path, error] : {std::pair{root + "\\FLOPPY.IMG\\LONGFILENAME.TXT", 64},
                                        std::pair{root + "\\FULL.IMG\\NEW.TXT", 67}}) {
    EXPECT_EQ(error_of([&] { files.open_output(dos_path); }), error) << dos_path;
  }
  files.close_all();
}

}  // namespace
}  // namespace bootduet::dos
