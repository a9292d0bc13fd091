// VMDK extents as qemu and VMware lay them out: before a save writes, every unit of a sparse
// extent has one owner; a power cut between the writes of a table's two copies leaves an image
// that opens, reads as qemu reads it and is mended by the next save; and the less common layouts
// (a flat extent at an offset, CR LF lines, read-only extents, the directory at the end, zeroed
// grains) read the disk qemu-img sees.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/power_cut_replay.h"
#include "disk/container/testing/recording_device.h"
#include "disk/container/vmdk_sparse.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {

using host::load_le;
using host::store_le;
namespace {

using namespace testing;
using test_support::error_of;
using test_support::ScratchDir;

// With 512 entries to a table, one table covers 32 MiB of the disk, so grains 0 to 511 belong to
// the first table and grain 512 opens the second.
constexpr std::size_t kGrain = 64 * 1024;  // qemu-img's grain, 512 to a table
// 40 MiB make 640 grains: a full first table and a second one of which 128 entries lie within the
// disk. The tests need that second table to damage it or leave it out.
constexpr std::size_t kDiskBytes = 40 << 20;

// The byte offsets a sparse extent's header gives its two directories.
std::uint64_t primary_directory(const std::string& b) {
  // The header counts in sectors, hence the factor of 512; the result indexes the file's bytes
  // directly.
  return load_le<std::uint64_t>(&b[56]) * 512;
}
std::uint64_t redundant_directory(const std::string& b) {
  return load_le<std::uint64_t>(&b[48]) * 512;
}
// Where the directory at `directory` puts the entry of guest grain `grain`.
std::uint64_t entry_at(const std::string& b, std::uint64_t directory, std::size_t grain) {
  // Grain 515, for example, takes the directory's second entry (4 bytes in) for its table's
  // sector, then the fourth slot, 12 bytes into that table. The table must exist: a directory
  // entry of 0 would yield an offset inside the file's first sector, the header, and a store there
  // would damage something else.
  return std::uint64_t{load_le(&b[directory + 4 * (grain / 512)])} * 512 + 4 * (grain % 512);
}
// The entry as the primary copy has it: a sector number, or 0 where the grain has no data in the
// file.
std::uint32_t grain_sector(const std::string& b, std::size_t grain) {
  return load_le(&b[entry_at(b, primary_directory(b), grain)]);
}
// Changes the entry in both copies alike, so that they still agree and a refusal cannot come from
// a difference between them. The table that holds the entry must be present in both.
void set_grain_in_both(std::string& b, std::size_t grain, std::uint32_t sector) {
  for (const std::uint64_t directory : {primary_directory(b), redundant_directory(b)}) {
    store_le(&b[entry_at(b, directory, grain)], sector);
  }
}

// Whether both directories name the same tables and each pair of tables says the same.
bool copies_equal(const std::string& b) {
  // Capacity and grain size are both in sectors. For the 40 MiB disk that is 81920 / 128 = 640
  // grains, and (640 + 511) / 512 gives 2 tables, the partly used last one included.
  const std::uint64_t grains = load_le<std::uint64_t>(&b[12]) / load_le<std::uint64_t>(&b[20]);
  const std::uint32_t per_table = load_le(&b[44]);
  for (std::uint64_t table = 0; table < (grains + per_table - 1) / per_table; ++table) {
    const std::uint64_t p = std::uint64_t{load_le(&b[primary_directory(b) + 4 * table])} * 512;
    const std::uint64_t r = std::uint64_t{load_le(&b[redundant_directory(b) + 4 * table])} * 512;
    // The directory entries themselves differ by design, since each copy has its own tables
    // elsewhere in the file; only whether a table is present can be compared. Absent in both
    // counts as equal.
    if ((p == 0) != (r == 0)) return false;
    if (p != 0 && b.compare(p, per_table * 4, b, r, per_table * 4) != 0) return false;
  }
  return true;
}

// Data in grains 0 to 2 of the first grain table and 512 and 515 of the second.
std::string two_table_disk() {
  // Grains left as zeros get no entry from qemu-img, so grain 3, for one, is free for tests that
  // need a new grain in a table that exists.
  std::string raw(kDiskBytes, '\0');
  for (const std::size_t grain : {0, 1, 2, 512, 515}) {
    // The letter depends on the grain (A, B, C, S and V here), so a grain read from the wrong
    // place shows up as different data.
    raw.replace(grain * kGrain, kGrain, std::string(kGrain, static_cast<char>('A' + grain % 26)));
  }
  return raw;
}

// A VMDK that qemu-img made from a raw disk, the file holding its sparse extent, and what qemu
// reads in it.
class VmdkImage {
 public:
  // `extent` names the file whose tables a test looks at or damages. In a split layout it differs
  // from disk.vmdk, which then holds only the descriptor through which the image is opened.
  VmdkImage(const std::string& raw, const std::string& options, const char* extent = "disk.vmdk")
      : image_(tree_.path("disk.vmdk").string()), extent_(tree_.path(extent).string()) {
    tree_.write("disk.raw", raw);
    run("qemu-img convert -f raw -O vmdk " + options + " " + tree_.path("disk.raw").string() + " " +
        image_);
  }
  const std::string& image() const { return image_; }
  std::string extent_bytes() const { return file_bytes(extent_); }
  // Replaces the whole file, so `bytes` may be longer or shorter than before. Only the name after
  // the last slash is passed, as the tree adds its own directory.
  void set_extent_bytes(const std::string& bytes) const {
    tree_.write(extent_.substr(extent_.rfind('/') + 1), bytes);
  }
  // Reads through the image's own name, not the extent's, so that a split image is followed from
  // its descriptor.
  std::string qemu_reads() const {
    const std::string out = tree_.path("back.raw").string();
    run("qemu-img convert -O raw " + image_ + " " + out);
    return file_bytes(out);
  }

 private:
  // Must stay the first member: the initializers of the two paths below call it, and members are
  // built in the order of their declaration.
  ScratchDir tree_;
  std::string image_;
  std::string extent_;
};

// Each damage breaks one rule of ownership in an otherwise good image. Opening for writing has to
// fail by itself, without a write being tried, and the extent must be byte for byte what it was.
TEST(VmdkClaims, AUnitClaimedTwiceOrOutsideTheFileRefusesTheSaveBeforeItsFirstWrite) {
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  const std::vector<Damage> damages = {
      {"two entries of one table name one grain",
       [](std::string& b) { set_grain_in_both(b, 1, grain_sector(b, 0)); }},
      {"entries of two tables name one grain",
       [](std::string& b) { set_grain_in_both(b, 512, grain_sector(b, 0)); }},
      {"a grain in the embedded descriptor", [](std::string& b) { set_grain_in_both(b, 1, 2); }},
      {"a grain over the embedded descriptor, the grains said to start at sector 1",
       [](std::string& b) {
         // Lowering the header's start of the grains to sector 1 means that sector 2 no longer
         // lies before the first grain, so the descriptor's own claim on its sectors has to give
         // the refusal.
         store_le<std::uint64_t>(&b[64], 1);
         set_grain_in_both(b, 1, 2);
       }},
      {"a grain over the redundant grain table, the grains said to start at sector 1",
       [](std::string& b) {
         store_le<std::uint64_t>(&b[64], 1);
         // The first entry of the redundant directory is the sector of its first grain table,
         // which now doubles as the data of grain 1.
         set_grain_in_both(b, 1, load_le(&b[redundant_directory(b)]));
       }},
      {"a grain running past the file's end",
       [](std::string& b) {
         // The grain would start in the file's last sector, but it needs 128 sectors, so 127 of
         // them lie past the end.
         set_grain_in_both(b, 1, static_cast<std::uint32_t>(b.size() / 512 - 1));
       }},
      {"the two copies name two grains for one",
       [](std::string& b) {
         // The sector is taken before the append, so it is where the new grain of Zs begins. That
         // grain is whole and has no other owner; what is wrong is that both copies have an entry
         // and the entries differ, which is unlike a cut between two writes, where one side still
         // lacks it.
         store_le(&b[entry_at(b, redundant_directory(b), 0)],
                  static_cast<std::uint32_t>(b.size() / 512));
         b.append(kGrain, 'Z');
       }},
      {"the redundant copy names a grain the primary gives another",
       [](std::string& b) {
         // Grain 3 has no entry in the primary copy, so at first sight this resembles a redundant
         // copy that is ahead. The sector already belongs to grain 0, though, and mending from it
         // would give one unit two owners.
         store_le(&b[entry_at(b, redundant_directory(b), 3)], grain_sector(b, 0));
       }},
  };
  const std::string raw = two_table_disk();
  for (const char* extent : {"disk.vmdk", "disk-s001.vmdk"}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(extent) + ": " + d.what);
      // The image is made afresh for each damage, so that one damage never adds to another. The
      // comparison goes through std::string because comparing the two pointers would not compare
      // their text.
      const VmdkImage image(
          raw, extent == std::string("disk.vmdk") ? "" : "-o subformat=twoGbMaxExtentSparse",
          extent);
      std::string bytes = image.extent_bytes();
      d.apply(bytes);
      image.set_extent_bytes(bytes);
      EXPECT_EQ(error_of([&] { open_image(image.image(), true); }), err::kDeviceIoError);
      // EXPECT_TRUE on the comparison keeps a failure from printing two whole extents.
      EXPECT_TRUE(image.extent_bytes() == bytes);
    }
  }
}

// A device that counts the bytes read from the one it wraps.
class ReadCounting final : public BlockDevice {
 public:
  // The count lives with the caller, because the device under test owns this wrapper and destroys
  // it. The wrapped device is only borrowed, so one in-memory file can serve several opens.
  ReadCounting(BlockDevice& inner, std::uint64_t* read) : inner_(inner), read_(read) {}
  std::uint64_t size() const override { return inner_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override {
    *read_ += out.size();
    inner_.read(offset, out);
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    inner_.write(offset, bytes);
  }
  void flush() override { inner_.flush(); }

 private:
  BlockDevice& inner_;
  std::uint64_t* read_;
};

TEST(VmdkClaims, ASavesCheckOfA2GbExtentReadsItsGrainTablesAndALoadReadsNone) {
  ScratchDir tree;
  const std::string raw = tree.path("disk.raw").string();
  const std::string image = tree.path("disk.vmdk").string();
  // The file is 2 GiB long with random data in its first 16 MiB, that is 256 grains of the first
  // table; the rest is a hole. conv=notrunc keeps dd from cutting the file to what it writes.
  run("truncate -s 2G " + raw + " && head -c 16M /dev/urandom | dd of=" + raw +
      " conv=notrunc status=none && qemu-img convert -f raw -O vmdk " + raw + " " + image);
  MemoryDevice file(file_bytes(image));
  const std::uint64_t header_and_descriptor = 21 * 512;
  const std::uint64_t directory = 64 * 4;  // 2 GB in 64 tables of 512 grains
  const std::uint64_t tables = 64 * 512 * 4;
  std::uint64_t read = 0;
  // The device is a temporary that is gone at the end of the statement, so the count holds what
  // opening reads and nothing else.
  VmdkSparseDevice(std::make_unique<ReadCounting>(file, &read), false);
  // The limit is 10752 + 512 + 4096 = 15360 bytes, while one copy of the tables alone is 131072,
  // so an open for reading that went through the tables would exceed it.
  EXPECT_LE(read, header_and_descriptor + 2 * directory + 4096);
  read = 0;
  VmdkSparseDevice(std::make_unique<ReadCounting>(file, &read), true);
  // Both copies of the directory and tables may be read once, 262656 bytes in all; going through
  // them a second time would break the limit.
  EXPECT_LE(read, header_and_descriptor + 2 * (directory + tables) + 4096);
}

// What a power cut between the writes of the two copies leaves, made by hand in an image qemu-img
// made: it opens, reads what qemu reads (the primary copy), and a save makes the copies equal.
struct CrashState {
  const char* what;
  std::function<void(std::string&)> apply;
};

// The second directory entry, 4 bytes in, stands for the table of grains 512 and up, and grain 515
// is that table's fourth slot. In the two states where the primary copy is the one lacking
// something, the data still in the file is not part of the disk as read.
const CrashState kCrashStates[] = {
    {"the redundant directory lacks a table",
     [](std::string& b) { store_le<std::uint32_t>(&b[redundant_directory(b) + 4], 0); }},
    {"the primary directory lacks a table",
     [](std::string& b) { store_le<std::uint32_t>(&b[primary_directory(b) + 4], 0); }},
    {"the redundant table lacks a grain",
     [](std::string& b) {
       store_le<std::uint32_t>(&b[entry_at(b, redundant_directory(b), 515)], 0);
     }},
    {"the primary table lacks a grain",
     [](std::string& b) {
       store_le<std::uint32_t>(&b[entry_at(b, primary_directory(b), 515)], 0);
     }},
};

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct Subformat {
  const char* name;
  const char* options;
  const char* extent;
};

class VmdkCrashStates : public ::testing::TestWithParam<Subformat> {};

TEST_P(VmdkCrashStates, OpenReadAsQemuReadsAndAreMendedByTheNextSave) {
  const std::string raw = two_table_disk();
  for (const CrashState& state : kCrashStates) {
    SCOPED_TRACE(state.what);
    const VmdkImage image(raw, GetParam().options, GetParam().extent);
    std::string bytes = image.extent_bytes();
    state.apply(bytes);
    image.set_extent_bytes(bytes);
    // Without this check a state that changed nothing would let the comparison after the save pass
    // for no reason.
    ASSERT_FALSE(copies_equal(bytes));
    // Taken after the damage, so where the primary copy lost an entry the expected bytes are
    // zeros. The save must keep them so: mending may not bring the old contents of grain 512 or
    // 515 back into the disk.
    std::string expected = image.qemu_reads();
    EXPECT_TRUE(read_all(*open_image(image.image(), false)) == expected);
    {
      // In place, into the table that differs, and a new grain there.
      auto disk = open_image(image.image(), true);
      // Offset 0 is in a grain that is present in both copies. The write at 700 bytes into grain
      // 515 crosses a sector boundary and meets the entry or table that was removed, and grain 520
      // never had an entry, so it needs a new grain in the second table.
      for (const std::size_t at : {std::size_t{0}, 515 * kGrain + 700, 520 * kGrain}) {
        const std::string sector(512, 'w');
        disk->write(at, sector);
        expected.replace(at, 512, sector);
      }
      disk->flush();
    }
    run("qemu-img check " + image.image());
    EXPECT_TRUE(image.qemu_reads() == expected);
    // Reading cannot show this, as only the primary copy is read; the redundant one has to be
    // compared in the file.
    EXPECT_TRUE(copies_equal(image.extent_bytes()));
  }
}

INSTANTIATE_TEST_SUITE_P(Vmdk, VmdkCrashStates,
                         ::testing::Values(Subformat{"monolithic_sparse", "", "disk.vmdk"},
                                           Subformat{"two_gb_extents",
                                                     "-o subformat=twoGbMaxExtentSparse",
                                                     "disk-s001.vmdk"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string read_at(BlockDevice& disk, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  disk.read(offset, bytes);
  return bytes;
}

TEST(VmdkPowerCuts, EveryStateASaveMayLeaveOpensWithEachRegionWhollyOldOrNew) {
  struct Start {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  // The first start makes the save add a table to both copies as well as a grain; the second makes
  // it mend a missing table and a missing entry before its own writes, so cuts can fall within the
  // mending too.
  const Start starts[] = {
      {"the second table left out, as VMware does until it is needed",
       [](std::string& b) {
         for (const std::uint64_t directory : {primary_directory(b), redundant_directory(b)}) {
           store_le<std::uint32_t>(&b[directory + 4], 0);
         }
       }},
      {"copies a power cut left apart, which the save mends first",
       [](std::string& b) {
         store_le<std::uint32_t>(&b[redundant_directory(b) + 4], 0);
         store_le<std::uint32_t>(&b[entry_at(b, redundant_directory(b), 2)], 0);
       }},
  };
  struct Region {
    std::uint64_t offset;
    std::string bytes;
  };
  // The three writes take different paths: grain 600 is new and in the second table, grain 3 is
  // new in a table that exists, and offset 100 is overwritten in place in grain 0, across a sector
  // boundary.
  const std::vector<Region> regions = {{600 * kGrain + 512, std::string(512, 'n')},
                                       {3 * kGrain + 1024, std::string(512, 'm')},
                                       {100, std::string(512, 'i')}};
  const VmdkImage image(two_table_disk(), "");
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    std::string base = image.extent_bytes();
    start.apply(base);
    RecordedImage recorded;
    recorded.add_file("disk.vmdk", base);
    std::vector<std::string> old;
    {
      VmdkSparseDevice disk(recorded.open(0), true);
      // The old contents are read in a loop of their own, before the first write, since they are
      // the reference for what a cut may leave.
      for (const Region& r : regions) old.push_back(read_at(disk, r.offset, r.bytes.size()));
      for (const Region& r : regions) disk.write(r.offset, r.bytes);
      disk.flush();
    }
    RecordedImage state;
    state.add_file("disk.vmdk", base);
    for (const PowerCut& cut : power_cuts(recorded.log(), {.every_subset_up_to = 10})) {
      SCOPED_TRACE(describe(recorded, cut));
      replay(recorded, cut, state);
      image.set_extent_bytes(state.current(0));
      run("qemu-img check " + image.image());
      {
        VmdkSparseDevice disk(state.open(0), false);
        for (std::size_t i = 0; i < regions.size(); ++i) {
          const std::string now = read_at(disk, regions[i].offset, regions[i].bytes.size());
          // Each region is judged alone, so one may be new while another is still old; what fails
          // is a mixture within a region, or bytes that belong to neither, such as a new grain
          // that is reachable before it is filled.
          EXPECT_TRUE(now == old[i] || now == regions[i].bytes) << "region " << i;
        }
      }
      // The next save, into the second table, mends whatever the cut left.
      {
        VmdkSparseDevice disk(state.open(0), true);
        // Grain 601 was not touched by the recorded save, so it needs a new grain after any cut,
        // and a new table too if the cut came before the second one was in place.
        disk.write(601 * kGrain, std::string(512, 'r'));
        disk.flush();
      }
      const std::string& mended = state.current(0);
      EXPECT_TRUE(copies_equal(mended));
      image.set_extent_bytes(mended);
      run("qemu-img check " + image.image());
      // A fresh device has to find the data through what is in the file, not through tables the
      // writing device held in memory.
      VmdkSparseDevice disk(state.open(0), false);
      EXPECT_EQ(read_at(disk, 601 * kGrain, 512), std::string(512, 'r'));
    }
  }
}

TEST(VmdkDescriptors, AFlatExtentAtAnOffsetCrLfLinesAndAReadOnlyExtent) {
  struct Case {
    const char* what;
    const char* extent;  // the extent line
    const char* eol;
    bool writable;
  };
  const Case cases[] = {
      {"a flat extent 7 sectors into its file", "RW 2048 FLAT \"junk.bin\" 7", "\n", true},
      {"CR LF line ends", "RW 2048 FLAT \"junk.bin\" 7", "\r\n", true},
      {"a read-only extent", "RDONLY 2048 FLAT \"junk.bin\" 7", "\n", false},
  };
  // 1 MiB is exactly the 2048 sectors that the extent lines declare.
  const std::string raw = sample_disk(1 << 20, 5);
  // Distinct filler before and after the extent exposes a wrong offset when reading and a write
  // that strays outside it. Seven sectors are 3584 bytes.
  const std::string before(7 * 512, 'J');
  const std::string after(512, 'K');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir tree;
    tree.write("junk.bin", before + raw + after);
    std::string text;
    for (const std::string line :
         {"# Disk DescriptorFile", "version=1", "CID=12345678", "parentCID=ffffffff",
          "createType=\"monolithicFlat\"", "", "# Extent description", c.extent, "",
          "ddb.adapterType = \"ide\""}) {
      // With CR LF the CR ends every line, the extent line and the quoted values among them, so it
      // must not be taken as part of what the line says.
      text += line + c.eol;
    }
    tree.write("disk.vmdk", text);
    const std::string image = tree.path("disk.vmdk").string();
    const std::string back = tree.path("back.raw").string();
    EXPECT_TRUE(read_all(*open_image(image, false)) == raw);
    // The refusal has to come when the image is opened for writing, and neither the data file nor
    // the descriptor may have changed by then.
    if (!c.writable) {
      // qemu-img passes over RDONLY lines, so it cannot judge this one.
      EXPECT_EQ(error_of([&] { open_image(image, true); }), err::kDiskMediaError);
      EXPECT_TRUE(file_bytes(tree.path("junk.bin").string()) == before + raw + after);
      EXPECT_TRUE(file_bytes(image) == text);
      continue;
    }
    run("qemu-img convert -O raw " + image + " " + back);
    // Checks the handmade descriptor itself: if qemu-img saw another disk, the comparisons after
    // the write would mean nothing.
    ASSERT_TRUE(file_bytes(back) == raw) << "qemu-img reads another disk";
    std::string expected = raw;
    {
      auto disk = open_image(image, true);
      // The first and the last sector, at 0 and 1048064, are where an offset that is wrong by a
      // sector would run into the filler.
      for (const std::size_t at : {std::size_t{0}, raw.size() - 512}) {
        disk->write(at, std::string(512, 'w'));
        expected.replace(at, 512, std::string(512, 'w'));
      }
    }
    EXPECT_TRUE(file_bytes(tree.path("junk.bin").string()) == before + expected + after);
    run("qemu-img check " + image);
    run("qemu-img convert -O raw " + image + " " + back);
    EXPECT_TRUE(file_bytes(back) == expected);
  }
}

// Pads with zeros up to the next multiple of 512: 513 bytes become 1024, while 1024 stay as they
// are.
std::string whole_sectors(std::string bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

// A metadata marker: the sectors of what follows it, and its type.
std::string marker(std::uint64_t sectors, std::uint32_t type) {
  // What is not stored stays zero, including the four bytes between the count and the type.
  std::string m(512, '\0');
  store_le(&m[0], sectors);
  store_le(&m[12], type);
  return m;
}

// VMware's stream layout made of a sparse extent qemu-img wrote: the header says the directory is
// at the end, where the grain tables, the directory and a footer holding the real header follow
// the grains, each after its marker, and an end-of-stream marker closes the file. There is no
// redundant copy.
std::string directory_at_end(const std::string& b) {
  constexpr std::uint32_t kTableMarker = 1, kDirectoryMarker = 2, kFooterMarker = 3;
  const std::uint64_t grains = load_le<std::uint64_t>(&b[12]) / load_le<std::uint64_t>(&b[20]);
  const std::uint32_t per_table = load_le(&b[44]);
  const std::uint64_t tables = (grains + per_table - 1) / per_table;
  std::string directory = b.substr(primary_directory(b), tables * 4);
  // The old contents stay where they are, so the sector numbers in the copied grain tables remain
  // right. Padding comes first because the markers and tables that follow are addressed by sector.
  std::string out = whole_sectors(b);
  for (std::uint64_t t = 0; t < tables; ++t) {
    const std::uint64_t table = std::uint64_t{load_le(&directory[4 * t])} * 512;
    if (table == 0) continue;
    const std::string copy = whole_sectors(b.substr(table, per_table * 4));
    out += marker(copy.size() / 512, kTableMarker);
    // Set after the marker is appended and before the table is, so the entry names the table's own
    // first sector and not the marker's.
    store_le(&directory[4 * t], static_cast<std::uint32_t>(out.size() / 512));
    out += copy;
  }
  directory = whole_sectors(directory);
  out += marker(directory.size() / 512, kDirectoryMarker);
  const std::uint64_t directory_sector = out.size() / 512;
  out += directory;
  std::string header = out.substr(0, 512);
  store_le(&header[8], load_le(&header[8]) & ~2u);  // no redundant copy
  store_le<std::uint64_t>(&header[48], 0);
  // Copied at this point on purpose: the footer shares the flags and the cleared redundant offset
  // set above, but must not take over the header's placeholder for the directory set below.
  std::string footer = header;
  store_le<std::uint64_t>(&footer[56], directory_sector);
  store_le<std::uint64_t>(&header[56], ~std::uint64_t{0});
  out.replace(0, 512, header);
  // The closing sector of zeros is the end-of-stream marker, which puts the footer 1024 bytes
  // before the end of the file, where a reader can find it from the file's size alone.
  return out + marker(1, kFooterMarker) + footer + std::string(512, '\0');
}

TEST(VmdkDirectoryAtEnd, VmwaresStreamLayoutReadsTheDiskQemuReadsAndIsNeverWritten) {
  const std::string raw = sample_disk(8 << 20, 11);
  // The second layout has the directory at the end but grains that are not compressed, so the
  // refusal to write is tested apart from compression.
  for (const char* options : {"-o subformat=streamOptimized", ""}) {
    SCOPED_TRACE(options);
    const VmdkImage image(raw, options);
    const std::string bytes = directory_at_end(image.extent_bytes());
    image.set_extent_bytes(bytes);
    ASSERT_TRUE(image.qemu_reads() == raw) << "qemu-img reads another disk";
    run("qemu-img check " + image.image());
    EXPECT_TRUE(read_all(*open_image(image.image(), false)) == raw);
    EXPECT_EQ(error_of([&] { open_image(image.image(), true); }), err::kDiskMediaError);
    EXPECT_TRUE(image.extent_bytes() == bytes);
  }
}

TEST(VmdkZeroedGrains, ReadAsZerosAndAWriteIntoOneAllocatesAGrain) {
  const VmdkImage image(two_table_disk(), "");
  std::string bytes = image.extent_bytes();
  store_le(&bytes[8], load_le(&bytes[8]) | 4u);  // zeroed-grain entries in use
  // With the flag set, an entry of 1 means a grain of zeros and not sector 1. The Bs that grain 1
  // held stay in the file without an entry.
  set_grain_in_both(bytes, 1, 1);
  image.set_extent_bytes(bytes);
  std::string expected = image.qemu_reads();
  // Makes sure that qemu takes the entry this way too before its reading serves as the reference.
  ASSERT_EQ(expected.substr(kGrain, kGrain), std::string(kGrain, '\0'));
  EXPECT_TRUE(read_all(*open_image(image.image(), false)) == expected);
  {
    auto disk = open_image(image.image(), true);
    // The write starts 1024 bytes into the grain and ends well before its end, so the new grain
    // has to be filled with zeros on both sides of it.
    disk->write(kGrain + 1024, std::string(512, 'z'));
  }
  expected.replace(kGrain + 1024, 512, std::string(512, 'z'));
  const std::string written = image.extent_bytes();
  // The file grows by exactly one grain of 65536 bytes: the table exists already, and the space of
  // the old grain is not taken again.
  EXPECT_EQ(written.size(), bytes.size() + kGrain);
  EXPECT_EQ(grain_sector(written, 1), bytes.size() / 512);
  // The header is unchanged, its flags included, so other entries of 1 would keep their meaning.
  EXPECT_TRUE(written.compare(0, 512, bytes, 0, 512) == 0);
  run("qemu-img check " + image.image());
  EXPECT_TRUE(image.qemu_reads() == expected);
  EXPECT_TRUE(read_all(*open_image(image.image(), false)) == expected);
}

}  // namespace
}  // namespace bootduet::disk::container
