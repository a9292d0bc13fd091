#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/image_volume.h"
#include "disk/fat/testing/fat_test_images.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::fat {
namespace {

using test_support::error_of;
using namespace testing;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

// 2001-02-03 04:05:06, as the directory entry stores it.
constexpr DosTimestamp kStamp{(21 << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 3};

void save(const std::string& image, int partition, const std::vector<std::string>& path,
          std::string_view content) {
  ImageVolume opened = testing::open_volume(image, partition, true);
  save_file(opened.volume(), path, content, kStamp);
}

// Several clusters on every volume here, and not a whole number of them.
std::string long_text(char fill) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += std::string("REM line ") + fill + std::to_string(i) + "\r\n";
  return text;
}

// The attributes mattrib shows for a file, as letters (A, S, H, R), without the blanks between.
std::string attribute_letters(const std::string& image, const std::string& dos_path) {
  const std::string line = shell("mattrib -i " + image + " ::" + dos_path);
  std::string letters;
  for (const char c : line.substr(0, line.find("::"))) {
    if (c != ' ') letters += c;
  }
  return letters;
}

// What a file leaves in its clusters when it is deleted, shaped as directory slots that each
// name a file: bytes a directory must never read as its entries.
std::string ghost_slots(std::size_t bytes) {
  std::string slots;
  for (unsigned n = 0; slots.size() < bytes; ++n) {
    char name[12];
    std::snprintf(name, sizeof name, "GHOST%03uTXT", n % 1000);
    std::string slot(kSlotBytes, '\0');
    slot.replace(0, 11, name);
    slot[11] = static_cast<char>(kArchive);
    slots += slot;
  }
  return slots;
}

// mdir's bare listing of ::`directory`: one line for each of `names`, in this order.
std::string bare_listing(const std::string& directory, const std::vector<std::string>& names) {
  std::string listing;
  for (const std::string& name : names) listing += "::/" + directory + name + "\n";
  return listing;
}

// F01.TXT to F`count`.TXT, empty, made by mcopy in ::`directory` of the image.
void fill_with_empty_files(const std::string& scratch, const std::string& image,
                           const std::string& directory, int count) {
  shell("cd " + scratch + " && rm -rf fill && mkdir fill && for i in $(seq -w 1 " +
        std::to_string(count) + "); do : >fill/F$i.TXT; done && mcopy -i " + image +
        " fill/* ::" + directory + " && rm -r fill");
}

std::vector<std::string> numbered_names(int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i <= last; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    names.emplace_back(name);
  }
  return names;
}

class VolumeSaveTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  ScratchDir dir_;
};

TEST_F(VolumeSaveTest, ReplacesTheFileOnEveryKindOfVolumeLongerThenShorter) {
  make_floppy(path("floppy.img"));
  make_partitioned_disk(path("disk.img"));
  make_4096_byte_sector_volume(path("big.img"), "old\r\n");
  struct Case {
    std::string image;
    int partition;
    std::string mtools_image;
  };
  for (const Case& c :
       {Case{path("floppy.img"), kDefaultPartition, path("floppy.img")},
        Case{path("disk.img"), 1, partition_image(path("disk.img"), 1)},
        Case{path("disk.img"), kDefaultPartition, partition_image(path("disk.img"), 2)},
        Case{path("disk.img"), 5, partition_image(path("disk.img"), 5)},
        Case{path("big.img"), kDefaultPartition, path("big.img")}}) {
    SCOPED_TRACE(c.mtools_image);
    save(c.image, c.partition, {"autoexec.bat"}, long_text('a'));
    EXPECT_EQ(mtype(c.mtools_image, "AUTOEXEC.BAT"), long_text('a'));
    EXPECT_TRUE(volume_clean(c.mtools_image));
    save(c.image, c.partition, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\n");
    EXPECT_EQ(mtype(c.mtools_image, "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    EXPECT_TRUE(
        volume_clean(c.mtools_image));  // the longer chain was freed and FAT32's free count kept
  }
  // The entry carries the time of the save, and the archive bit that a change sets.
  const std::string listing = shell("mdir -i " + path("floppy.img") + " ::AUTOEXEC.BAT");
  EXPECT_NE(listing.find("2001-02-03   4:05"), std::string::npos) << listing;
  EXPECT_EQ(attribute_letters(path("floppy.img"), "AUTOEXEC.BAT"), "A");
}

TEST_F(VolumeSaveTest, ASaveWritesOnlyTheClustersAndSectorsItChanges) {
  const std::string image = path("fat32.img");
  shell("truncate -s 2G " + image + " && mkfs.fat -F 32 " + image);  // 4 KB clusters
  put_file(image, "AUTOEXEC.BAT", long_text('o'));
  const auto device = image_device(image, true);
  CountingDevice counting(*device);
  Volume volume(counting, locate_volume(counting));
  save_file(volume, {"AUTOEXEC.BAT"}, long_text('n'), kStamp);
  // Two content clusters of 4 KB; the FAT sector of the new chain in each of the two copies, and
  // again for the freed one; FSInfo twice; one directory sector. The FAT itself is 2 MB.
  EXPECT_EQ(counting.bytes_written, 2 * 4096u + (2 * 2 + 2 + 1) * 512);
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), long_text('n'));
  EXPECT_TRUE(volume_clean(image));
}

// A file saved with the bytes it holds keeps its clusters: the save writes its entry's sector
// alone, with the new date and time and the archive bit, and nothing else moves.
TEST_F(VolumeSaveTest, AnUnchangedFileKeepsItsClustersAndGetsTheSavesTime) {
  const std::string image = path("fat32.img");
  shell("truncate -s 2G " + image + " && mkfs.fat -F 32 " + image);  // 4 KB clusters
  put_file(image, "AUTOEXEC.BAT", long_text('o'));
  shell("mattrib -i " + image + " -a ::AUTOEXEC.BAT");
  const auto entry = [&] {
    ImageVolume opened = open_volume(image, kDefaultPartition, false);
    return *look_up(opened.volume(), {"AUTOEXEC.BAT"}).entry;
  };
  const DirEntry before = entry();
  const std::string listing_before = shell("mdir -i " + image + " ::AUTOEXEC.BAT");
  ASSERT_EQ(listing_before.find("2001-02-03"), std::string::npos) << listing_before;
  {
    const auto device = image_device(image, true);
    CountingDevice counting(*device);
    Volume volume(counting, locate_volume(counting));
    save_file(volume, {"AUTOEXEC.BAT"}, long_text('o'), kStamp);
    EXPECT_EQ(counting.bytes_written, 512u) << "the entry's sector alone";
  }
  EXPECT_EQ(entry().first_cluster, before.first_cluster);
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), long_text('o'));
  const std::string listing = shell("mdir -i " + image + " ::AUTOEXEC.BAT");
  EXPECT_NE(listing.find("2001-02-03   4:05"), std::string::npos) << listing;
  EXPECT_EQ(attribute_letters(image, "AUTOEXEC.BAT"), "A");
  EXPECT_TRUE(volume_clean(image));
  // One byte more, one byte other, or one byte less is a change, saved into new clusters.
  for (const std::string& changed :
       {long_text('o') + "x", "x" + long_text('o').substr(1), long_text('o').substr(1)}) {
    const std::uint32_t first = entry().first_cluster;
    save(image, kDefaultPartition, {"AUTOEXEC.BAT"}, changed);
    EXPECT_NE(entry().first_cluster, first);
    EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), changed);
    EXPECT_TRUE(volume_clean(image));
  }
}

// FAT32's extended flags: mirrored, every copy is written and the first is read; with mirroring
// off only the copy the flags name is read and written, and the others are left as they are.
TEST_F(VolumeSaveTest, Fat32MirroringDecidesWhichCopiesAreReadAndWritten) {
  struct Case {
    const char* what;
    char flags;
    int spoiled;  // the copy emptied before the save: reading it would lose the file
    int kept;     // the copy the save must leave as it was, or -1
  };
  for (const Case& c : {Case{"mirrored, whatever the number says", '\x01', 1, -1},
                        Case{"only FAT 1", '\x81', 0, 0}}) {
    SCOPED_TRACE(c.what);
    const std::string image = path("fat32.img");
    shell("rm -f " + image + " && truncate -s 40M " + image + " && mkfs.fat -F 32 -s 1 " + image);
    put_file(image, "AUTOEXEC.BAT", long_text('o'));
    std::string bytes = *read_bytes(image);
    const auto le = [&](std::size_t at, int size) {
      std::size_t value = 0;
      for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
      return value;
    };
    const std::size_t fat_bytes = le(36, 4) * le(11, 2);
    const auto fat = [&](int copy) { return le(14, 2) * le(11, 2) + copy * fat_bytes; };
    bytes[40] = c.flags;
    // The first three entries (media, end marks, the root directory) stay; the rest are free.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(fat(c.spoiled) + 12), fat_bytes - 12,
                '\0');
    write_bytes(image, bytes);
    const auto read_back = [&] {
      ImageVolume opened = testing::open_volume(image, kDefaultPartition, false);
      FileReader reader(opened.volume(), *look_up(opened.volume(), {"AUTOEXEC.BAT"}).entry);
      std::string text;
      char buffer[700];
      while (const std::size_t n = reader.read(buffer)) text.append(buffer, n);
      return text;
    };
    EXPECT_EQ(read_back(), long_text('o')) << "the copy in use is read, not the emptied one";
    save(image, kDefaultPartition, {"AUTOEXEC.BAT"}, long_text('n'));
    EXPECT_EQ(read_back(), long_text('n'));
    const std::string after = *read_bytes(image);
    if (c.kept < 0) {
      EXPECT_TRUE(after.substr(fat(0), fat_bytes) == after.substr(fat(1), fat_bytes))
          << "the copies differ";
    } else {
      EXPECT_TRUE(after.substr(fat(c.kept), fat_bytes) == bytes.substr(fat(c.kept), fat_bytes))
          << "a copy not in use was written";
    }
  }
}

TEST_F(VolumeSaveTest, RefusalsWriteNothing) {
  const std::string image = path("floppy.img");
  make_floppy(image);
  shell("mattrib -i " + image + " +r ::CONFIG.SYS");
  shell("mmd -i " + image + " ::FDOS");
  const std::string before = *read_bytes(image);
  struct Case {
    const char* what;
    std::vector<std::string> path;
    std::string content;
    int error;
  };
  for (const Case& c :
       {Case{"read-only attribute", {"CONFIG.SYS"}, "x", 75},
        Case{"a directory", {"FDOS"}, "x", 75}, Case{"the root itself", {}, "x", 75},
        Case{"no 8.3 name for a new file", {"Long Name.txt"}, "x", 64},
        Case{"missing directory", {"NONE", "AUTOEXEC.BAT"}, "x", 76},
        Case{"more than the free space", {"AUTOEXEC.BAT"}, std::string(1500000, 'x'), 61}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { save(image, kDefaultPartition, c.path, c.content); }), c.error);
    EXPECT_TRUE(*read_bytes(image) == before) << "the image changed";
  }
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n");
}

TEST_F(VolumeSaveTest, AFullRootDirectoryTakesANewFileOnlyInADeletedSlot) {
  const std::string image = path("floppy.img");
  shell("mkfs.fat -C -F 12 -r 16 " + image + " 1440");
  fill_with_empty_files(path(""), image, "", 16);
  const std::string before = *read_bytes(image);
  EXPECT_EQ(error_of([&] { save(image, kDefaultPartition, {"AUTOEXEC.BAT"}, "x"); }), 67);
  EXPECT_TRUE(*read_bytes(image) == before);

  // A deleted file's slot is the one free slot: the new file takes it, and the root is full again.
  shell("mdel -i " + image + " ::F08.TXT");
  save(image, kDefaultPartition, {"AUTOEXEC.BAT"}, "NEW\r\n");
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "NEW\r\n");
  std::vector<std::string> names = numbered_names(1, 16);
  names[7] = "AUTOEXEC.BAT";
  EXPECT_EQ(shell("mdir -b -i " + image + " ::"), bare_listing("", names));
  EXPECT_TRUE(volume_clean(image));
  const std::string full = *read_bytes(image);
  EXPECT_EQ(error_of([&] { save(image, kDefaultPartition, {"CONFIG.SYS"}, "x"); }), 67);
  EXPECT_TRUE(*read_bytes(image) == full);
}

TEST_F(VolumeSaveTest, AFileDeletedAfterTheLoadIsCreatedAgainUpperCase) {
  const std::string image = path("floppy.img");
  make_floppy(image);
  shell("mdel -i " + image + " ::AUTOEXEC.BAT");
  save(image, kDefaultPartition, {"autoexec.bat"}, "NEW\r\n");
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_NE(shell("mdir -i " + image + " ::").find("AUTOEXEC BAT"), std::string::npos);
  EXPECT_TRUE(volume_clean(image));

  // A subdirectory whose one cluster is full grows by a cluster for the new entry.
  shell("mmd -i " + image + " ::FDOS");
  fill_with_empty_files(path(""), image, "FDOS", 14);
  save(image, kDefaultPartition, {"FDOS", "config.sys"}, long_text('c'));
  EXPECT_EQ(mtype(image, "FDOS/CONFIG.SYS"), long_text('c'));
  EXPECT_EQ(mtype(image, "FDOS/F14.TXT"), "");
  EXPECT_TRUE(volume_clean(image));
}

// The cluster a directory grows into may be a deleted file's, its bytes still there: all of it
// but the new entry must be cleared, or those bytes would read as entries.
TEST_F(VolumeSaveTest, ADirectoryGrowsIntoAClusterClearedOfItsOldBytes) {
  // An empty file takes no cluster, so the directory gets the first free one; a longer file
  // takes the first few and the directory one after them.
  for (const std::string& content : {std::string(), long_text('c')}) {
    SCOPED_TRACE(content.size());
    const std::string image = path("floppy" + std::to_string(content.size()) + ".img");
    make_floppy(image);
    shell("mmd -i " + image + " ::FDOS");
    fill_with_empty_files(path(""), image, "FDOS", 14);  // with . and .., its one cluster is full
    // The free clusters after FDOS's keep what this file wrote into them.
    put_file(image, "GHOSTS.BIN", ghost_slots(64 * 512));
    shell("mdel -i " + image + " ::GHOSTS.BIN");
    save(image, kDefaultPartition, {"FDOS", "CONFIG.SYS"}, content);
    std::vector<std::string> names = numbered_names(1, 14);
    names.emplace_back("CONFIG.SYS");
    EXPECT_EQ(shell("mdir -b -i " + image + " ::FDOS"), bare_listing("FDOS/", names));
    EXPECT_EQ(mtype(image, "FDOS/CONFIG.SYS"), content);
    EXPECT_TRUE(volume_clean(image));
    // The volume layer's own lookup finds none of the old names either.
    ImageVolume opened = testing::open_volume(image, kDefaultPartition, false);
    EXPECT_FALSE(look_up(opened.volume(), {"FDOS", "GHOST001.TXT"}).entry);
  }
}

// A never-used slot ends a directory, and what stands after it is no entry, whatever its bytes
// say. A new file that takes that slot must leave the directory ending right after it: the
// slots past the old end must not come back as files.
TEST_F(VolumeSaveTest, ANewFileInTheSlotThatEndsADirectoryBringsBackNothingAfterIt) {
  struct Case {
    const char* what;
    int files;          // F01.TXT.. (10 or more) in FDOS, after "." and ".."
    std::string ended;  // the file whose slot is made the end
    std::vector<std::string> listed;
  };
  for (const Case& c : {Case{"the old slots in the entry's sector", 10, "F01.TXT", {"CONFIG.SYS"}},
                        Case{"the next slot in the directory's next cluster", 15, "F14.TXT", [] {
                               std::vector<std::string> names = numbered_names(1, 13);
                               names.emplace_back("CONFIG.SYS");
                               return names;
                             }()}}) {
    SCOPED_TRACE(c.what);
    const std::string image = path("floppy.img");
    shell("rm -f " + image);
    make_floppy(image);  // 512-byte clusters: 16 slots each
    shell("mmd -i " + image + " ::FDOS");
    fill_with_empty_files(path(""), image, "FDOS", c.files);
    std::uint64_t slot = 0;
    {
      ImageVolume opened = testing::open_volume(image, kDefaultPartition, false);
      slot = look_up(opened.volume(), {"FDOS", c.ended}).entry->offset;
    }
    std::string bytes = *read_bytes(image);
    bytes[slot] = '\0';
    write_bytes(image, bytes);
    save(image, kDefaultPartition, {"FDOS", "CONFIG.SYS"}, "NEW\r\n");
    EXPECT_EQ(shell("mdir -b -i " + image + " ::FDOS"), bare_listing("FDOS/", c.listed));
    EXPECT_EQ(mtype(image, "FDOS/CONFIG.SYS"), "NEW\r\n");
    ImageVolume opened = testing::open_volume(image, kDefaultPartition, false);
    EXPECT_FALSE(look_up(opened.volume(), {"FDOS", numbered_names(c.files, c.files)[0]}).entry);
  }
}

// DOS sets the archive bit on every write; the other attributes are the file's and stay.
TEST_F(VolumeSaveTest, ASaveSetsTheArchiveBitAndKeepsTheOtherAttributes) {
  constexpr unsigned kHidden = 0x02;
  constexpr unsigned kSystem = 0x04;
  const std::string image = path("floppy.img");
  make_floppy(image);
  shell("mattrib -i " + image + " -a +s +h ::AUTOEXEC.BAT");
  ASSERT_EQ(attribute_letters(image, "AUTOEXEC.BAT"), "SH");
  save(image, kDefaultPartition, {"AUTOEXEC.BAT"}, "NEW\r\n");
  save(image, kDefaultPartition, {"NEW.BAT"}, "NEW\r\n");
  EXPECT_EQ(attribute_letters(image, "AUTOEXEC.BAT"), "ASH");
  EXPECT_EQ(attribute_letters(image, "NEW.BAT"), "A");
  ImageVolume opened = testing::open_volume(image, kDefaultPartition, false);
  EXPECT_EQ(look_up(opened.volume(), {"AUTOEXEC.BAT"}).entry->attributes,
            kArchive | kSystem | kHidden);
  EXPECT_EQ(look_up(opened.volume(), {"NEW.BAT"}).entry->attributes, kArchive);
  EXPECT_TRUE(volume_clean(image));
}

}  // namespace
}  // namespace bootduet::disk::fat
