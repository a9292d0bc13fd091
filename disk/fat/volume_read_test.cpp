#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/image_volume.h"
#include "disk/fat/testing/fat_test_images.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::fat {
namespace {

using test_support::error_of;
using namespace testing;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

std::string read_all(Volume& volume, const std::vector<std::string>& path) {
  const Lookup found = look_up(volume, path);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  FileReader reader(volume, *found.entry);
  std::string text;
  char buffer[700];  // not a divisor of any cluster size
  while (const std::size_t n = reader.read(buffer)) text.append(buffer, n);
  return text;
}

std::string read_image(const std::string& image, int partition,
                       const std::vector<std::string>& path) {
  ImageVolume image_volume = open_volume(image, partition, false);
  return read_all(image_volume.volume(), path);
}

std::string fixed_vhd_footer() {
  std::string footer(512, '\0');
  footer.replace(0, 8, "conectix");
  footer[63] = 2;  // disk type, big-endian: fixed
  return footer;
}

// The images are made once: mkfs.fat and mcopy are the slow part of these tests.
class VolumeReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    make_floppy(path("floppy.img"));
    make_superfloppy(path("super.img"));
    make_partitioned_disk(path("disk.img"));
    make_4096_byte_sector_volume(path("big.img"), "@ECHO OFF\r\nREM 4096\r\n");
    write_bytes(path("floppy.vhd"), *read_bytes(path("floppy.img")) + fixed_vhd_footer());
    make_disk_with_4096_byte_sectors(path("disk4k.img"));
  }

  // sfdisk here cannot write a table in 4096-byte sectors, so the one entry is written by hand:
  // active, FAT16, from sector 256 (1 MiB) for 8192 sectors, where mkfs.fat puts the volume.
  static void make_disk_with_4096_byte_sectors(const std::string& image) {
    shell("truncate -s 40M " + image + " && mkfs.fat -S 4096 -s 1 -F 16 --offset=256 " + image +
          " 32768");
    std::string disk = *read_bytes(image);
    const char entry[16] = {'\x80', 0, 0, 0, 0x06, 0, 0, 0, 0x00, 0x01, 0, 0, 0x00, 0x20, 0, 0};
    disk.replace(446, 16, entry, 16);
    disk[510] = '\x55';
    disk[511] = '\xAA';
    write_bytes(image, disk);
    put_file(image + "@@1M", "AUTOEXEC.BAT", "@ECHO OFF\r\nREM 4096 disk\r\n");
    put_file(image + "@@1M", "CONFIG.SYS", "FILES=40\r\nREM 4096 disk\r\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return dir_->path(name).string(); }

  static ScratchDir* dir_;
};
ScratchDir* VolumeReadTest::dir_ = nullptr;

TEST_F(VolumeReadTest, FindsTheVolumeOfEachKindOfImageAndReadsItsFiles) {
  struct Case {
    const char* image;
    int partition;
    const char* tag;
  };
  for (const Case& c :
       {Case{"floppy.img", kDefaultPartition, "floppy"},
        Case{"super.img", kDefaultPartition, "superfloppy"},
        Case{"disk.img", kDefaultPartition, "partition 2"},  // the active one
        Case{"disk.img", 1, "partition 1"}, Case{"disk.img", 2, "partition 2"},
        Case{"disk.img", 5, "partition 5"}, Case{"floppy.vhd", kDefaultPartition, "floppy"}}) {
    SCOPED_TRACE(std::string(c.image) + ":" + std::to_string(c.partition));
    EXPECT_EQ(read_image(path(c.image), c.partition, {"autoexec.bat"}),
              std::string("@ECHO OFF\r\nREM ") + c.tag + "\r\n");
    EXPECT_EQ(read_image(path(c.image), c.partition, {"CONFIG.SYS"}),
              std::string("FILES=40\r\nREM ") + c.tag + "\r\n");
  }
  EXPECT_EQ(read_image(path("big.img"), kDefaultPartition, {"Autoexec.Bat"}),
            "@ECHO OFF\r\nREM 4096\r\n");
}

TEST_F(VolumeReadTest, WithoutAnActivePartitionTheFirstFatPartitionIsTheVolume) {
  std::string disk = *read_bytes(path("disk.img"));
  disk[446 + 16] = 0;  // partition 2's status byte
  write_bytes(path("inactive.img"), disk);
  EXPECT_EQ(read_image(path("inactive.img"), kDefaultPartition, {"AUTOEXEC.BAT"}),
            "@ECHO OFF\r\nREM partition 1\r\n");
}

TEST_F(VolumeReadTest, WhatHoldsNoUsableVolumeIs72AndAMissingPartition68) {
  const std::string floppy = *read_bytes(path("floppy.img"));
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string image = floppy;
    image.replace(at, bytes.size(), bytes);
    return image;
  };
  std::string dynamic_vhd = floppy + fixed_vhd_footer();
  dynamic_vhd[floppy.size() + 63] = 3;
  struct Case {
    const char* what;
    std::string image;
    int partition;
    int error;
  };
  const std::vector<Case> cases = {
      // Dynamic VHDs without their tables: the container is damaged.
      {"dynamic VHD", fixed_vhd_footer() + floppy + fixed_vhd_footer(), kDefaultPartition, 57},
      {"VHD footer of a dynamic disk", dynamic_vhd, kDefaultPartition, 57},
      {"qcow2", with(0, "QFI\xfb"), kDefaultPartition, 72},
      {"VDI", with(0, "<<< Oracle VM VirtualBox Disk Image >>>\n"), kDefaultPartition, 72},
      {"zeroed boot sector", with(0, std::string(512, '\0')), kDefaultPartition, 72},
      {"sector size 300", with(11, "\x2c\x01"), kDefaultPartition, 72},
      {"no FAT copies", with(16, std::string(1, '\0')), kDefaultPartition, 72},
      {"FAT too small for the clusters", with(22, "\x01\x00"), kDefaultPartition, 72},
      {"tables beyond the end", floppy.substr(0, 4096), kDefaultPartition, 72},
      {"a partition of a floppy", floppy, 1, 68},
      {"shorter than a sector", floppy.substr(0, 100), kDefaultPartition, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(path("bad.img"), c.image);
    EXPECT_EQ(error_of([&] { read_image(path("bad.img"), c.partition, {"AUTOEXEC.BAT"}); }),
              c.error);
  }

  shell("truncate -s 8M " + path("gpt.img"));
  shell(
      "printf 'label: gpt\\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk "
      "-q " +
      path("gpt.img"));
  shell("mkfs.fat -F 12 --offset=2048 " + path("gpt.img") + " 2048");
  EXPECT_EQ(error_of([&] { read_image(path("gpt.img"), kDefaultPartition, {"X"}); }), 72);
  for (const int partition : {3, 4, 6}) {  // the extended one, an empty slot, past the logicals
    EXPECT_EQ(error_of([&] { read_image(path("disk.img"), partition, {"AUTOEXEC.BAT"}); }), 68)
        << partition;
  }
}

TEST_F(VolumeReadTest, NamesMatchShortOrLongInAnyCaseAndNothingElseMatches) {
  const std::string image = path("names.img");
  shell("mkfs.fat -C -F 12 -n MYLABEL " + image + " 1440");
  shell("mmd -i " + image + " '::Mixed Case Dir'");
  put_file(image, "Mixed Case Dir/Long Name File.txt", "long\r\n");
  put_file(image, "GONE.TXT", "gone\r\n");
  shell("mdel -i " + image + " ::GONE.TXT");
  ImageVolume volume = open_volume(image, kDefaultPartition, false);
  Volume& v = volume.volume();
  EXPECT_EQ(read_all(v, {"MIXED CASE DIR", "long name file.TXT"}), "long\r\n");
  EXPECT_EQ(read_all(v, {"mixedc~1", "LONGNA~1.TXT"}), "long\r\n");
  EXPECT_EQ(read_all(v, {"Mixed Case Dir", ".", "..", "Mixed Case Dir", "Long Name File.txt"}),
            "long\r\n");
  EXPECT_FALSE(look_up(v, {"GONE.TXT"}).entry) << "a deleted entry";
  EXPECT_FALSE(look_up(v, {"MYLABEL"}).entry) << "the volume label";
  EXPECT_FALSE(look_up(v, {"Mixed Case"}).entry) << "a prefix of a long name";
  EXPECT_EQ(error_of([&] { look_up(v, {"NODIR", "X.TXT"}); }), 76);
  EXPECT_EQ(error_of([&] { look_up(v, {"MIXEDC~1", "LONGNA~1.TXT", "X"}); }), 76);
}

// A broken chain in a file or a directory is a device error, found in bounded time.
TEST_F(VolumeReadTest, ChainsThatLoopLeaveTheVolumeOrEndTooSoonAre57) {
  const std::string image = path("chains.img");
  shell("mkfs.fat -C -F 12 " + image + " 1440");
  put_file(image, "BIG.TXT", std::string(3000, 'x'));  // six clusters of 512 bytes
  shell("mmd -i " + image + " ::SUB");
  // Fourteen entries and the dot entries fill the directory's one cluster, so a lookup of a
  // missing name goes on to the chain.
  shell("cd " + path("") +
        " && mkdir -p fill && for i in $(seq -w 1 14); do : >fill/F$i.TXT; done && mcopy -i " +
        image + " fill/* ::SUB");
  const std::string good = *read_bytes(image);
  container::MemoryDevice intact(good);
  Volume reference(intact, locate_volume(intact));
  const std::uint32_t file = look_up(reference, {"BIG.TXT"}).entry->first_cluster;
  const std::uint32_t sub = look_up(reference, {"SUB"}).entry->first_cluster;
  const std::uint32_t second = reference.entry(file);

  struct Case {
    const char* what;
    std::uint32_t cluster;
    std::uint32_t value;
    std::vector<std::string> path;
  };
  for (const Case& c : {Case{"file loops", second, file, {"BIG.TXT"}},
                        Case{"file leaves the volume", second, 0xFF0, {"BIG.TXT"}},
                        Case{"file chain too short", second, 0xFFF, {"BIG.TXT"}},
                        Case{"free cluster in the chain", second, 0, {"BIG.TXT"}},
                        Case{"directory loops", sub, sub, {"SUB", "X.TXT"}}}) {
    SCOPED_TRACE(c.what);
    container::MemoryDevice device(good);
    Volume volume(device, locate_volume(device));
    volume.set_entry(c.cluster, c.value);
    volume.write_fat();
    EXPECT_EQ(error_of([&] { read_all(volume, c.path); }), 57);
  }
}

TEST_F(VolumeReadTest, OpeningAFileReadsOnlyWhatItsPathNeeds) {
  const std::string image = path("fat32.img");
  shell("truncate -s 2G " + image + " && mkfs.fat -F 32 " + image);
  shell("mmd -i " + image + " ::FDOS");
  put_file(image, "FDOS/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  const auto device = image_device(image, false);
  CountingDevice counting(*device);
  Volume volume(counting, locate_volume(counting));
  EXPECT_EQ(read_all(volume, {"fdos", "autoexec.bat"}), "@ECHO OFF\r\n");
  // The FAT alone is 2 MB; the walk needs the boot sector, a FAT sector per chain, and one
  // cluster each of the root, FDOS and the file.
  EXPECT_LT(counting.bytes_read, 32u * 1024) << counting.bytes_read;
}

// A pass over the whole FAT, as a search for free clusters or a census makes, reads it in runs
// that grow to 64 KB, not a sector per call; and what it reads is what a fresh look at each
// entry finds.
TEST_F(VolumeReadTest, APassOverTheWholeFatReadsItInRuns) {
  const std::string image = path("fat32.img");
  shell("truncate -s 2G " + image + " && mkfs.fat -F 32 " + image);  // a FAT of 2 MB
  put_file(image, "AUTOEXEC.BAT", std::string(20000, 'x'));
  const auto device = image_device(image, false);
  CountingDevice counting(*device);
  Volume volume(counting, locate_volume(counting));
  const std::uint64_t fat_bytes =
      std::uint64_t{volume.geometry().fat_sectors} * volume.geometry().bytes_per_sector;
  ASSERT_GE(fat_bytes, (2u << 20) - 8192);
  const int before = counting.reads;
  std::uint64_t used = 0;
  for (std::uint32_t cluster = 2; cluster <= volume.geometry().last_cluster(); ++cluster) {
    if (volume.entry(cluster) != 0) ++used;
  }
  EXPECT_EQ(used, 1u + 5u) << "the root directory and the file's five clusters";
  EXPECT_LE(counting.reads - before, static_cast<int>(fat_bytes / (64 * 1024)) + 8)
      << counting.reads - before << " reads";
}

TEST_F(VolumeReadTest, EachRunOfAdjacentClustersIsOneRead) {
  // Six clusters of 512 bytes in one run; then a file that fills a freed cluster between two
  // others and goes on after them: two runs.
  const std::string image = path("runs.img");
  shell("mkfs.fat -C -F 12 " + image + " 1440");
  std::string whole;
  for (int i = 0; whole.size() < 3000; ++i) whole += "REM line " + std::to_string(i) + "\r\n";
  const std::string split = whole.substr(0, 1500);
  put_file(image, "WHOLE.TXT", whole);
  put_file(image, "A.TXT", std::string(512, 'a'));
  put_file(image, "B.TXT", std::string(512, 'b'));
  put_file(image, "C.TXT", std::string(512, 'c'));
  shell("mdel -i " + image + " ::B.TXT");
  put_file(image, "SPLIT.TXT", split);

  struct Case {
    const char* name;
    const std::string& text;
    int data_reads;
  };
  for (const Case& c : {Case{"WHOLE.TXT", whole, 1}, Case{"SPLIT.TXT", split, 2}}) {
    SCOPED_TRACE(c.name);
    container::MemoryDevice device(*read_bytes(image));
    CountingDevice counting(device);
    Volume volume(counting, locate_volume(counting));
    FileReader reader(volume, *look_up(volume, {c.name}).entry);
    std::string buffer(65536, '\0');
    std::string text;
    // The FAT sector the chain is in is read once, before the first data read.
    volume.entry(2);
    const int before = counting.reads;
    while (const std::size_t n = reader.read(buffer)) text.append(buffer.data(), n);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(counting.reads - before, c.data_reads);
  }
  // Read in small pieces, the runs give the same bytes.
  EXPECT_EQ(read_image(image, 0, {"SPLIT.TXT"}), split);
}

// A volume held open for a second file reads no directory again, and a write makes it read
// them afresh: a file saved is found at once.
TEST_F(VolumeReadTest, ADirectoryIsReadOnceUntilTheVolumeIsWritten) {
  const std::string image = path("cached.img");
  std::filesystem::copy_file(path("floppy.img"), image);
  const auto device = image_device(image, true);
  CountingDevice counting(*device);
  Volume volume(counting, locate_volume(counting));
  const std::string autoexec = read_all(volume, {"AUTOEXEC.BAT"});
  const int before = counting.reads;
  EXPECT_EQ(read_all(volume, {"AUTOEXEC.BAT"}), autoexec);
  EXPECT_EQ(counting.reads - before, 1) << "the file's one cluster, and nothing else";

  EXPECT_EQ(error_of([&] { read_all(volume, {"NEW.TXT"}); }), 53);
  save_file(volume, {"NEW.TXT"}, "NEW\r\n", dos_timestamp(0));
  EXPECT_EQ(read_all(volume, {"NEW.TXT"}), "NEW\r\n");
  EXPECT_EQ(read_all(volume, {"AUTOEXEC.BAT"}), autoexec);
}

}  // namespace
}  // namespace bootduet::disk::fat
