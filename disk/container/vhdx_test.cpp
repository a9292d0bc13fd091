// VHDX disks as qemu-img makes them, read and written through the program's reader, with
// qemu-img as the judge; and the cases qemu-img does not make (a pending log, a differencing
// disk, what this program refuses) written here from the format's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/container/crc32c.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/vhdx_test_layout.h"
#include "disk/container/vhdx_device.h"
#include "disk/container/vhdx_format.h"
#include "disk/container/vhdx_log.h"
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
using test_support::write_bytes;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(Crc32cTest, MatchesTheKnownCheckValue) {
  EXPECT_EQ(crc32c(std::string_view("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_portable(std::string_view("123456789")), 0xE3069283u);
  const std::string sample = sample_disk(70000, 3).substr(1000, 65541);
  EXPECT_EQ(crc32c(sample), crc32c_portable(sample));
  const std::string long_text(1000, 'x');
  EXPECT_EQ(crc32c(std::string_view(long_text).substr(300),
                   crc32c(std::string_view(long_text).substr(0, 300))),
            crc32c(long_text));
}

struct Variant {
  const char* name;
  const char* options;
  std::uint64_t size;
};

class VhdxQemuTest : public ::testing::TestWithParam<Variant> {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  ScratchDir dir_;
};

TEST_P(VhdxQemuTest, ReadsWhatQemuWroteAndWritesWhatQemuChecksAndReads) {
  const Variant& v = GetParam();
  std::string disk = sample_disk(v.size, 7);
  write_bytes(path("disk.raw"), disk);
  run("qemu-img convert -f raw -O vhdx " + std::string(v.options) + " " + path("disk.raw") + " " +
      path("disk.vhdx"));
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == disk);
  {
    auto writable = open_image(path("disk.vhdx"), true);
    // In blocks present and absent, across block boundaries, at the disk's ends.
    const std::uint64_t places[] = {
        0, 512, v.size / 2 - 700, v.size / 3, 3 * kMiB - 100, v.size - 4096};
    for (std::size_t i = 0; i < std::size(places); ++i) {
      const std::uint64_t at = places[i];
      if (at + 4096 > v.size) continue;
      const std::string bytes(4096, static_cast<char>('a' + i));
      writable->write(at, bytes);
      disk.replace(at, bytes.size(), bytes);
    }
    writable->flush();
    EXPECT_TRUE(read_all(*writable) == disk);
  }
  const CommandOutcome check = run_for_status("qemu-img check -f vhdx " + path("disk.vhdx"));
  EXPECT_EQ(check.status, 0) << check.output;
  run("qemu-img convert -f vhdx -O raw " + path("disk.vhdx") + " " + path("back.raw"));
  EXPECT_TRUE(file_bytes(path("back.raw")) == disk);
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == disk);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, VhdxQemuTest,
    ::testing::Values(Variant{"Dynamic", "", 20 * kMiB},
                      Variant{"DynamicBlock1M", "-o block_size=1M", 9 * kMiB + 4096},
                      Variant{"DynamicBlock32M", "-o block_size=32M", 40 * kMiB},
                      Variant{"DynamicLog4M", "-o log_size=4M,block_size=2M", 6 * kMiB},
                      Variant{"Fixed", "-o subformat=fixed", 12 * kMiB},
                      Variant{"FixedBlock1M", "-o subformat=fixed,block_size=1M", 5 * kMiB},
                      Variant{"DynamicNoZeroState", "-o block_state_zero=off,block_size=1M",
                              4 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// The BAT entry of payload block `block` of a disk of `block_size` blocks and 512-byte sectors.
std::uint64_t bat_entry_at(const std::string& file, std::uint64_t block) {
  const std::uint64_t bat = 2 * kMiB;  // where qemu-img and the layout here put it
  return load_le<std::uint64_t>(&file[bat + 8 * block]);
}

// Log entries written into a 1 MB log at 1 MB of a 3 MB file, each changing one 4 KB sector.
class VhdxLogSearchTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kLogAt = kMiB;
  VhdxLogSearchTest() : file_(3 * kMiB, '\0') {
    header_.log_offset = kLogAt;
    header_.log_length = kMiB;
    header_.log_guid = *vhdx::parse_guid("{01020304-0506-0708-090A-0B0C0D0E0F10}");
  }
  // An entry of `sequence` at log sector `at` whose tail is log sector `tail`, writing `fill`
  // over the sector at `target`; it may run past the log's end and wrap.
  void put_entry(std::uint64_t at, std::uint64_t tail, std::uint64_t sequence, std::uint64_t target,
                 char fill) {
    std::string entry = vhdx::log_entry(header_.log_guid, sequence, file_.size(),
                                        {{target, std::string(4096, fill)}});
    store_le(&entry[12], static_cast<std::uint32_t>(tail * 4096));
    std::memset(&entry[4], 0, 4);
    store_le(&entry[4], crc32c(entry));
    for (std::size_t s = 0; s < entry.size() / 4096; ++s) {
      file_.replace(kLogAt + (at + s) % 256 * 4096, 4096, entry.substr(s * 4096, 4096));
    }
  }
  // What a replay writes, as "offset:fill" in order.
  std::string replayed() {
    MemoryDevice device(file_);
    std::string out;
    for (const vhdx::LogWrite& w : vhdx::read_log(device, header_).writes) {
      out += std::to_string(w.offset / kMiB) + ":" + w.data.substr(0, 1) + " ";
    }
    return out;
  }
  std::string file_;
  vhdx::Header header_;
};

TEST_F(VhdxLogSearchTest, TheCompleteSequenceOfTheHighestSequenceNumberIsReplayedFromItsTail) {
  put_entry(0, 0, 5, 2 * kMiB, 'a');
  put_entry(2, 0, 6, 2 * kMiB, 'b');  // its tail is the entry before it: both, in order
  EXPECT_EQ(replayed(), "2:a 2:b ");
  // A later sequence elsewhere whose tail is in another run is not complete: passed over.
  put_entry(100, 0, 9, 2 * kMiB, 'x');
  EXPECT_EQ(replayed(), "2:a 2:b ");
  // A complete one of a higher number wins; an entry wrapping at the log's end is read whole.
  put_entry(255, 255, 12, 2 * kMiB, 'w');
  EXPECT_EQ(replayed(), "2:w ");
  // The wrapping entry overwrote the first: the rest of that run no longer starts complete.
  put_entry(255, 255, 12, 2 * kMiB, 'w');
  file_[kLogAt + 255 * 4096 + 100] ^= 1;  // its checksum fails now
  EXPECT_EQ(replayed(), "");
  // The first entry back, its run is whole again; under another log GUID in the header, no entry
  // is the log's.
  put_entry(0, 0, 5, 2 * kMiB, 'a');
  EXPECT_EQ(replayed(), "2:a 2:b ");
  header_.log_guid = *vhdx::parse_guid("{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(replayed(), "");
}

class VhdxPendingLogTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  // A dynamic disk of 1 MB blocks whose log, flushed but not applied, names a new block 3 (its
  // data already appended) and zeros 8 KB of block 0.
  void SetUp() override {
    disk_ = sample_disk(6 * kMiB, 3);
    disk_.replace(3 * kMiB, kMiB, std::string(kMiB, '\0'));
    write_bytes(path("disk.raw"), disk_);
    run("qemu-img convert -f raw -O vhdx -o block_size=1M " + path("disk.raw") + " " +
        path("disk.vhdx"));
    file_ = file_bytes(path("disk.vhdx"));
    ASSERT_EQ(bat_entry_at(file_, 3) & 7, 2u) << "block 3 is to be new";
    const std::uint64_t new_block = (file_.size() + kMiB - 1) / kMiB * kMiB;
    file_.resize(new_block, '\0');
    const std::string block(kMiB, 'N');
    file_ += block;
    std::string bat_sector = file_.substr(2 * kMiB, 4096);
    store_le(&bat_sector[3 * 8], (new_block / kMiB) << 20 | 6);
    const std::uint64_t block0 = vhdx::entry_offset(bat_entry_at(file_, 0));
    expected_ = disk_;
    expected_.replace(3 * kMiB, kMiB, block);
    expected_.replace(4096, 8192, std::string(8192, '\0'));
    writes_ = {{2 * kMiB, bat_sector, 0}, {block0 + 4096, "", 8192}};
  }
  ScratchDir dir_;
  std::string disk_;
  std::string file_;
  std::string expected_;
  std::vector<PendingWrite> writes_;
};

TEST_F(VhdxPendingLogTest, ReadOnlyTheLogIsAppliedInMemoryAndTheFileKeepsEveryByte) {
  add_pending_log(file_, writes_);
  write_bytes(path("disk.vhdx"), file_);
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == expected_);
  EXPECT_TRUE(file_bytes(path("disk.vhdx")) == file_) << "reading wrote";
  // QEMU replays the same log to the same disk.
  run("qemu-img check -q -r all -f vhdx " + path("disk.vhdx"));
  run("qemu-img convert -f vhdx -O raw " + path("disk.vhdx") + " " + path("back.raw"));
  EXPECT_TRUE(file_bytes(path("back.raw")) == expected_);
}

TEST_F(VhdxPendingLogTest, ForWritingTheLogIsReplayedIntoTheFileFirstAndMarkedEmpty) {
  add_pending_log(file_, writes_);
  write_bytes(path("disk.vhdx"), file_);
  const std::string unchanged = read_all(*open_image(path("disk.vhdx"), true));
  EXPECT_TRUE(unchanged == expected_);
  const CommandOutcome check = run_for_status("qemu-img check -f vhdx " + path("disk.vhdx"));
  EXPECT_EQ(check.status, 0) << check.output;
  run("qemu-img convert -f vhdx -O raw " + path("disk.vhdx") + " " + path("back.raw"));
  EXPECT_TRUE(file_bytes(path("back.raw")) == expected_);
}

TEST_F(VhdxPendingLogTest, AnEntryWithABadChecksumIsNoLog) {
  add_pending_log(file_, writes_, true);
  write_bytes(path("disk.vhdx"), file_);
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == disk_);
}

TEST_F(VhdxPendingLogTest, ALogThatWritesOverTheHeadersIsRefused) {
  writes_.push_back({64 * 1024, std::string(4096, 'h'), 0});
  add_pending_log(file_, writes_);
  write_bytes(path("disk.vhdx"), file_);
  for (const bool writable : {false, true}) {
    EXPECT_EQ(error_of([&] { open_image(path("disk.vhdx"), writable); }), err::kDeviceIoError);
  }
  EXPECT_TRUE(file_bytes(path("disk.vhdx")) == file_);
}

// Writes `layout` as disk.vhdx; the disk's bytes as the program reads them.
class VhdxLayoutTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  ScratchDir dir_;
};

TEST_F(VhdxLayoutTest, UnknownRequiredRegionsAndItemsAreRefusedBeforeAnyWrite) {
  const std::string disk = sample_disk(3 * kMiB, 5);
  VhdxLayout plain{.disk_size = 3 * kMiB, .data = disk};
  write_bytes(path("plain.vhdx"), vhdx_image(plain));
  EXPECT_TRUE(read_all(*open_image(path("plain.vhdx"), false)) == disk);
  run("qemu-img check -q -f vhdx " + path("plain.vhdx"));
  VhdxLayout region = plain;
  region.unknown_required_region = true;
  VhdxLayout item = plain;
  item.unknown_required_metadata = true;
  for (const VhdxLayout& layout : {region, item}) {
    const std::string bytes = vhdx_image(layout);
    write_bytes(path("disk.vhdx"), bytes);
    for (const bool writable : {false, true}) {
      EXPECT_EQ(error_of([&] { open_image(path("disk.vhdx"), writable); }), err::kDiskMediaError);
    }
    EXPECT_TRUE(file_bytes(path("disk.vhdx")) == bytes);
  }
}

TEST_F(VhdxLayoutTest, DamagedHeadersAndOverlappingBlocksAreDeviceErrors) {
  VhdxLayout layout{.disk_size = 3 * kMiB, .data = sample_disk(3 * kMiB, 9)};
  const std::string good = vhdx_image(layout);
  std::string no_header = good;
  no_header[64 * 1024 + 20] ^= 1;
  no_header[128 * 1024 + 20] ^= 1;
  std::string over_metadata = good;
  store_le(&over_metadata[2 * kMiB], (std::uint64_t{3} << 20) | 6);
  for (const std::string& bytes : {no_header, over_metadata}) {
    write_bytes(path("disk.vhdx"), bytes);
    EXPECT_EQ(error_of([&] { open_image(path("disk.vhdx"), false); }), err::kDeviceIoError);
  }
  // One header damaged: the other one serves, and a save makes a new one in its place.
  std::string one_header = good;
  one_header[128 * 1024 + 20] ^= 1;
  write_bytes(path("disk.vhdx"), one_header);
  {
    auto disk = open_image(path("disk.vhdx"), true);
    EXPECT_TRUE(read_all(*disk) == layout.data);
    disk->write(100, std::string(10, 'x'));
    disk->flush();
  }
  layout.data.replace(100, 10, std::string(10, 'x'));
  run("qemu-img check -q -f vhdx " + path("disk.vhdx"));
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == layout.data);
}

TEST_F(VhdxLayoutTest, LogicalSectorsOf4096BytesAreReadAndWritten) {
  const std::string disk = sample_disk(5 * kMiB, 11);
  VhdxLayout layout{.disk_size = 5 * kMiB, .logical_sector = 4096, .data = disk};
  // qemu-img opens no VHDX of 4096-byte logical sectors: the program is its own judge here, and
  // the file layer's tests give mtools the volume.
  write_bytes(path("disk.vhdx"), vhdx_image(layout));
  std::string expected = disk;
  {
    auto writable = open_image(path("disk.vhdx"), true);
    EXPECT_TRUE(read_all(*writable) == disk);
    writable->write(2 * kMiB - 10, std::string(5000, 'z'));
    writable->flush();
    expected.replace(2 * kMiB - 10, 5000, std::string(5000, 'z'));
  }
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == expected);
}

// Hands out the same image for every name, and ends the test outright once a search has opened
// far more files than a chain of parents could need.
class SameImageOpener final : public FileOpener {
 public:
  SameImageOpener(std::string bytes, int& opens) : bytes_(std::move(bytes)), opens_(opens) {}
  Opened open_parent(const std::string& /*name*/) const override {
    if (++opens_ > 1000) throw std::runtime_error("the search for the parent does not end");
    Opened opened;
    opened.file = std::make_unique<MemoryDevice>(bytes_);
    opened.beside = std::make_unique<SameImageOpener>(bytes_, opens_);
    return opened;
  }
  Opened open_part(const std::string& /*name*/, bool /*writable*/) const override {
    throw RunTimeError(err::kDiskMediaError);
  }

 private:
  std::string bytes_;
  int& opens_;
};

TEST(VhdxParentTest, ADiskThatIsItsOwnParentIsRefusedAfterOneOpenALevel) {
  // The layout's own DataWriteGuid as its parent's, under names that all find it again.
  const VhdxLayout layout{.disk_size = 2 * kMiB,
                          .differencing = true,
                          .parent_linkage = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
                          .relative_path = "self.avhdx",
                          .absolute_win32_path = "C:\\vm\\self.avhdx"};
  const std::string bytes = vhdx_image(layout);
  int opens = 0;
  const SameImageOpener opener(bytes, opens);
  EXPECT_EQ(error_of([&] {
              VhdxDevice(std::make_unique<MemoryDevice>(bytes), VhdxParentSearch{&opener, 0, false},
                         false);
            }),
            err::kDeviceIoError);
  EXPECT_LE(opens, 16);
}

class VhdxDifferencingTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  // A parent of 1 MB blocks made by qemu-img, and a child owning a few sectors of blocks 0 and 2.
  void SetUp() override {
    parent_disk_ = sample_disk(4 * kMiB, 21);
    write_bytes(path("parent.raw"), parent_disk_);
    dir_.make_directory("base");
    run("qemu-img convert -f raw -O vhdx -o block_size=1M " + path("parent.raw") + " " +
        path("base/parent.vhdx"));
    parent_file_ = file_bytes(path("base/parent.vhdx"));
    layout_ = {.disk_size = 4 * kMiB,
               .differencing = true,
               .parent_linkage = vhdx_data_write_guid(parent_file_),
               .relative_path = ".\\base\\parent.vhdx"};
    for (const std::uint64_t sector : {0u, 1u, 7u, 4100u, 4101u}) {
      layout_.own[sector] = std::string(512, static_cast<char>('A' + sector % 26));
    }
    expected_ = parent_disk_;
    for (const auto& [sector, bytes] : layout_.own) expected_.replace(sector * 512, 512, bytes);
  }
  ScratchDir dir_;
  std::string parent_disk_;
  std::string parent_file_;
  VhdxLayout layout_;
  std::string expected_;
};

TEST_F(VhdxDifferencingTest, ReadsItsOwnSectorsOverItsParentAndWritesOnlyItself) {
  write_bytes(path("child.avhdx"), vhdx_image(layout_));
  EXPECT_TRUE(read_all(*open_image(path("child.avhdx"), false)) == expected_);
  {
    auto child = open_image(path("child.avhdx"), true);
    // Into a partly present block (over own and parent sectors, not whole sectors), and into
    // a block of the parent's alone.
    for (const std::uint64_t at :
         {std::uint64_t{300}, std::uint64_t{4096 * 512 - 100}, std::uint64_t{3 * kMiB + 5}}) {
      const std::string bytes(1500, 'w');
      child->write(at, bytes);
      expected_.replace(at, bytes.size(), bytes);
    }
    child->flush();
    EXPECT_TRUE(read_all(*child) == expected_);
  }
  EXPECT_TRUE(read_all(*open_image(path("child.avhdx"), false)) == expected_);
  EXPECT_TRUE(file_bytes(path("base/parent.vhdx")) == parent_file_) << "the parent changed";
}

TEST_F(VhdxDifferencingTest, TheParentIsFoundByItsAbsolutePathWhenTheRelativeOneFails) {
  layout_.relative_path = "..\\elsewhere\\parent.vhdx";
  layout_.absolute_win32_path = "C:" + path("base/parent.vhdx");
  write_bytes(path("child.avhdx"), vhdx_image(layout_));
  EXPECT_TRUE(read_all(*open_image(path("child.avhdx"), false)) == expected_);
}

TEST_F(VhdxDifferencingTest, AParentMissingOrNotTheOneLinkedIsRefused) {
  // Another disk in the parent's place: its DataWriteGuid is not the linkage.
  VhdxDifferencingTest::layout_.parent_linkage = "{00000000-1111-2222-3333-444444444444}";
  write_bytes(path("wrong.avhdx"), vhdx_image(layout_));
  layout_.parent_linkage = vhdx_data_write_guid(parent_file_);
  layout_.relative_path = "missing.vhdx";
  write_bytes(path("orphan.avhdx"), vhdx_image(layout_));
  for (const char* name : {"wrong.avhdx", "orphan.avhdx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { open_image(path(name), false); }), err::kDiskMediaError);
  }
  // A save into the parent gives it a new DataWriteGuid: its old children no longer fit.
  write_bytes(path("child.avhdx"), vhdx_image(VhdxLayout{layout_}));
  {
    auto parent = open_image(path("base/parent.vhdx"), true);
    parent->write(0, std::string(512, 'p'));
    parent->flush();
  }
  EXPECT_NE(vhdx_data_write_guid(file_bytes(path("base/parent.vhdx"))),
            vhdx_data_write_guid(parent_file_));
}

}  // namespace
}  // namespace bootduet::disk::container
