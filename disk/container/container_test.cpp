// The containers read and write the same guest disk that qemu-img sees in them, keep their
// tables right for qemu-img check, and refuse what is broken or unsafe with a run-time error.
#include "disk/container/container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "disk/container/file_opener.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/power_cut_replay.h"
#include "disk/container/testing/recording_device.h"
#include "disk/container/vhd_dynamic.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/byte_order.h"
#include "host/claims.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {

using host::load_be;
using host::load_le;
using host::store_be;
using host::store_le;
namespace {

using namespace testing;
using test_support::ScratchDir;

constexpr std::size_t kDisk = 12 * 1024 * 1024;

// Writes at guest offsets chosen to hit unallocated space, allocated space and block edges.
struct Edit {
  std::uint64_t offset;
  std::size_t length;
};
constexpr Edit kEdits[] = {{0, 512},
                           {5 * 1024 * 1024 - 700, 3000},
                           {kDisk - 512, 512},
                           {2 * 1024 * 1024 - 512, 1024},
                           {7777 * 512, 70000}};

std::string apply_edits(BlockDevice& disk, std::string expected) {
  char fill = 'a';
  for (const Edit& e : kEdits) {
    const std::string bytes(e.length, fill++);
    disk.write(e.offset, bytes);
    expected.replace(e.offset, e.length, bytes);
  }
  disk.flush();
  return expected;
}

using test_support::error_of;

struct Format {
  const char* name;
  const char* convert;  // qemu-img convert options; empty for our own dynamic VHD
  std::uint32_t vhd_block = 0;
  bool checkable = false;  // qemu-img check knows the format
  bool writable = true;
};

class Formats : public ::testing::TestWithParam<Format> {
 protected:
  void make(const std::string& raw, const std::string& image) {
    const Format& f = GetParam();
    if (f.vhd_block != 0) {
      make_dynamic_vhd(image, raw, f.vhd_block);
    } else {
      tree_.write("disk.raw", raw);
      run(std::string("qemu-img convert -f raw ") + f.convert + " " +
          tree_.path("disk.raw").string() + " " + image);
    }
  }
  std::string back_to_raw(const std::string& image) {
    const std::string out = tree_.path("back.raw").string();
    run("qemu-img convert -O raw " + image + " " + out);
    return file_bytes(out);
  }
  ScratchDir tree_;
};

TEST_P(Formats, ReadsTheGuestDiskAndWritesWhatQemuImgReadsBack) {
  const Format& f = GetParam();
  const std::string raw = sample_disk(kDisk, 7);
  const std::string image = tree_.path("disk.img").string();
  make(raw, image);
  // A VHD's size is rounded up to whole cylinders.
  std::string raw_disk = raw;
  raw_disk.resize(open_image(image, false)->size(), '\0');
  EXPECT_TRUE(read_all(*open_image(image, false)) == raw_disk);
  if (!f.writable) {
    const std::string before = file_bytes(image);
    EXPECT_EQ(error_of([&] { open_image(image, true); }), err::kDiskMediaError);
    EXPECT_TRUE(file_bytes(image) == before);
    return;
  }
  std::string expected;
  {
    auto disk = open_image(image, true);
    expected = apply_edits(*disk, raw_disk);
    EXPECT_TRUE(read_all(*disk) == expected);
  }
  EXPECT_TRUE(read_all(*open_image(image, false)) == expected);
  if (f.checkable) run("qemu-img check " + image);
  EXPECT_TRUE(back_to_raw(image) == expected);
  // A second round writes into the blocks the first allocated.
  {
    auto disk = open_image(image, true);
    expected = apply_edits(*disk, expected);
  }
  if (f.checkable) run("qemu-img check " + image);
  EXPECT_TRUE(back_to_raw(image) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Formats,
    ::testing::Values(
        Format{"vhd_qemu", "-O vpc"}, Format{"vhd_512k", "", 512 * 1024},
        Format{"vhd_4k", "", 4096}, Format{"vhd_8m", "", 8 * 1024 * 1024},
        Format{"vdi_dynamic", "-O vdi", 0, true},
        Format{"vdi_static", "-O vdi -o static=on", 0, true},
        Format{"vmdk_sparse", "-O vmdk", 0, true},
        Format{"vmdk_flat", "-O vmdk -o subformat=monolithicFlat", 0, true},
        Format{"vmdk_2gb_sparse", "-O vmdk -o subformat=twoGbMaxExtentSparse", 0, true},
        Format{"vmdk_2gb_flat", "-O vmdk -o subformat=twoGbMaxExtentFlat", 0, true},
        Format{"vmdk_stream", "-O vmdk -o subformat=streamOptimized", 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The image's first read holds a small disk's tables, and its readers take them from there; an
// 8 GB disk's block table and map run on past it, and the entries beyond count as the others do.
TEST(Containers, TablesRunningPastTheFirstReadAreReadWhole) {
  ScratchDir tree;
  const std::string raw = tree.path("disk.raw").string();
  constexpr std::uint64_t kLate = (std::uint64_t{8} << 30) - (1 << 20) + 4096;  // the last block
  run("truncate -s 8G " + raw);
  const int fd = ::open(raw.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "early", 5, 0), 5);
  ASSERT_EQ(::pwrite(fd, "late!", 5, static_cast<off_t>(kLate)), 5);
  ::close(fd);
  for (const std::string format : {"vpc", "vdi", "vmdk", "qcow2"}) {
    SCOPED_TRACE(format);
    const std::string image = tree.path("disk." + format).string();
    run("qemu-img convert -f raw -O " + format + " " + raw + " " + image);
    const auto disk = open_image(image, false);
    char early[5];
    char late[5];
    disk->read(0, early);
    disk->read(kLate, late);
    EXPECT_EQ(std::string(early, 5), "early");
    EXPECT_EQ(std::string(late, 5), "late!");
  }
}

// A differencing VHD over a dynamic parent, as Virtual PC leaves a snapshot.
class Differencing : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_disk_ = sample_disk(kDisk, 11);
    make_dynamic_vhd(parent_, parent_disk_, 2 * 1024 * 1024);
    link_.identity = vhd_identity(parent_);
    link_.relative = ".\\parent.vhd";
    expected_ = parent_disk_;
    for (const std::uint64_t s : {0u, 1u, 9u, 4096u, 4097u, 20000u}) {
      own_[s] = std::string(512, static_cast<char>('A' + s % 26));
      expected_.replace(s * 512, 512, own_[s]);
    }
  }
  void make_child(const ParentLink& link) {
    make_differencing_vhd(child_, kDisk, 2 * 1024 * 1024, link, own_);
  }
  ScratchDir tree_;
  std::string parent_ = tree_.path("parent.vhd").string();
  std::string child_ = tree_.path("child.vhd").string();
  std::string parent_disk_;
  std::string expected_;
  ParentLink link_;
  std::map<std::uint64_t, std::string> own_;
};

TEST_F(Differencing, ReadsTheChildsSectorsOverTheParentsThroughEachFormOfLocator) {
  const std::string dir = tree_.root().string();
  ParentLink absolute{link_.identity, "", "C:" + dir + "/parent.vhd", "", ""};
  std::replace(absolute.absolute.begin(), absolute.absolute.end(), '/', '\\');
  const ParentLink moved{link_.identity, "", "D:\\vms\\old\\parent.vhd", "", ""};
  const ParentLink mac{link_.identity, "", "", "file://" + dir + "/parent.vhd", ""};
  // A Mac alias record: by its POSIX path, by its full path with colons, and by its name
  // alone when both paths are of another machine; a version 3 record by either path.
  std::string full_path = "Macintosh HD" + dir + "/parent.vhd";
  std::replace(full_path.begin(), full_path.end(), '/', ':');
  auto alias = [&](const std::string& name, const std::string& full, const std::string& posix,
                   int version = 2) {
    return ParentLink{link_.identity, "", "", "",
                      mac_alias_record("Macintosh HD", name, full, posix, version)};
  };
  const std::string gone = "Macintosh HD:Users:old:parent.vhd";
  for (const ParentLink& link :
       {link_, absolute, moved, mac, alias("other.vhd", "", dir + "/parent.vhd"),
        alias("other.vhd", full_path, ""), alias("parent.vhd", gone, "/Users/old/parent.vhd"),
        alias("", "", dir + "/parent.vhd", 3), alias("", full_path, "", 3)}) {
    make_child(link);
    EXPECT_TRUE(read_all(*open_image(child_, false)) == expected_);
  }
}

TEST_F(Differencing, WritesGoToTheChildAloneAndReadBack) {
  make_child(link_);
  const std::string parent_before = file_bytes(parent_);
  {
    auto disk = open_image(child_, true);
    expected_ = apply_edits(*disk, expected_);
  }
  EXPECT_TRUE(read_all(*open_image(child_, false)) == expected_);
  {
    auto disk = open_image(child_, true);
    expected_ = apply_edits(*disk, expected_);
  }
  EXPECT_TRUE(read_all(*open_image(child_, false)) == expected_);
  EXPECT_TRUE(file_bytes(parent_) == parent_before);
}

TEST_F(Differencing, AMissingOrAnotherParentOrALoopIsRefused) {
  ParentLink wrong_uuid = link_;
  wrong_uuid.identity.uuid[3] ^= 1;
  ParentLink wrong_time = link_;
  wrong_time.identity.time_stamp += 1;
  ParentLink missing = link_;
  missing.relative = ".\\gone.vhd";
  // Mac alias records that name the parent but whose lengths run past the record: skipped,
  // as a locator that leads nowhere.
  std::string too_long = mac_alias_record("Macintosh HD", "parent.vhd", "", "");
  store_be<std::uint16_t>(&too_long[4], static_cast<std::uint16_t>(too_long.size() + 1));
  std::string tag_too_long =
      mac_alias_record("Macintosh HD", "parent.vhd", "", tree_.root().string() + "/parent.vhd");
  store_be<std::uint16_t>(&tag_too_long[152], 0x7FFF);
  std::vector<ParentLink> links = {wrong_uuid, wrong_time, missing};
  for (const std::string& alias : {too_long, tag_too_long}) {
    links.push_back(ParentLink{link_.identity, "", "", "", alias});
  }
  for (const ParentLink& link : links) {
    make_child(link);
    EXPECT_EQ(error_of([&] { open_image(child_, false); }), err::kDiskMediaError);
  }
  // The locator after a malformed one is still tried.
  ParentLink then_mac = links.back();
  then_mac.mac = "file://" + tree_.root().string() + "/parent.vhd";
  make_child(then_mac);
  EXPECT_TRUE(read_all(*open_image(child_, false)) == expected_);
  // A child that names itself as its own parent.
  ParentLink self = link_;
  self.relative = ".\\child.vhd";
  make_child(self);
  std::string bytes = file_bytes(child_);
  const VhdIdentity own = vhd_identity(child_);
  std::string header = bytes.substr(512, 1024);
  header.replace(40, 16, own.uuid);
  store_be(&header[56], own.time_stamp);
  store_be(&header[36], vhd_checksum(header, 36));
  bytes.replace(512, 1024, header);
  tree_.write("child.vhd", bytes);
  EXPECT_EQ(error_of([&] { read_all(*open_image(child_, false)); }), err::kDeviceIoError);
}

// VMware leaves grain tables out until they are needed; a write there makes one in each copy.
TEST(VmdkSparse, AMissingGrainTableIsMadeInBothCopiesOfTheDirectory) {
  ScratchDir tree;
  const std::size_t size = 100 * 1024 * 1024;  // four grain tables of 32 MB each
  std::string raw(size, '\0');
  raw.replace(0, 65536, std::string(65536, 'x'));
  tree.write("disk.raw", raw);
  const std::string image = tree.path("disk.vmdk").string();
  run("qemu-img convert -f raw -O vmdk " + tree.path("disk.raw").string() + " " + image);
  std::string bytes = file_bytes(image);
  for (const std::size_t at : {std::size_t{48}, std::size_t{56}}) {  // both directories
    const std::uint64_t directory = load_le<std::uint64_t>(&bytes[at]) * 512;
    for (int table = 1; table < 4; ++table)
      store_le<std::uint32_t>(&bytes[directory + 4 * table], 0);
  }
  tree.write("disk.vmdk", bytes);
  EXPECT_TRUE(read_all(*open_image(image, false)) == raw);
  {
    auto disk = open_image(image, true);
    disk->write(40 * 1024 * 1024, std::string(5000, 'n'));
    disk->write(99 * 1024 * 1024, std::string(512, 'm'));
  }
  raw.replace(40 * 1024 * 1024, 5000, std::string(5000, 'n'));
  raw.replace(99 * 1024 * 1024, 512, std::string(512, 'm'));
  run("qemu-img check " + image);
  run("qemu-img convert -O raw " + image + " " + tree.path("back.raw").string());
  EXPECT_TRUE(file_bytes(tree.path("back.raw").string()) == raw);
  // Both directories point at a table of their own that says the same.
  bytes = file_bytes(image);
  const std::uint32_t table_bytes = load_le(&bytes[44]) * 4;
  std::string tables[2];
  for (int copy = 0; copy < 2; ++copy) {
    const std::uint64_t directory = load_le<std::uint64_t>(&bytes[copy == 0 ? 56 : 48]) * 512;
    const std::uint64_t table = std::uint64_t{load_le(&bytes[directory + 4])} * 512;
    ASSERT_NE(table, 0u);
    tables[copy] = bytes.substr(table, table_bytes);
  }
  EXPECT_TRUE(tables[0] == tables[1]);
  EXPECT_NE(tables[0].find_first_not_of('\0'), std::string::npos);
}

// A device that counts what is written to the one it wraps.
class Counting final : public BlockDevice {
 public:
  explicit Counting(std::unique_ptr<BlockDevice> inner, std::uint64_t* written)
      : inner_(std::move(inner)), written_(written) {}
  std::uint64_t size() const override { return inner_->size(); }
  void read(std::uint64_t offset, std::span<char> out) override { inner_->read(offset, out); }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    *written_ += bytes.size();
    inner_->write(offset, bytes);
  }
  void flush() override { inner_->flush(); }

 private:
  std::unique_ptr<BlockDevice> inner_;
  std::uint64_t* written_;
};

TEST(ContainerWrites, WriteOnlyTheChangedSectorsOrANewBlockAndItsTableEntry) {
  struct Case {
    const char* convert;
    std::uint64_t new_block;        // what allocating one costs beyond the data
    std::uint64_t first_write = 0;  // what the session's first write costs beyond it
  };
  const std::uint32_t sector = 512;
  // A session's first write gives a VDI a new last-modification UUID (16 bytes in its header)
  // and a VMDK a new CID, as many digits as the old one (qemu-img writes it without leading
  // zeros, so one in sixteen has seven).
  for (const Case& c :
       {Case{"-O vpc", 2 * 1024 * 1024 + 512 + 512 + 4}, Case{"-O vdi", 1024 * 1024 + 4 + 4, 16},
        Case{"-O vmdk", 64 * 1024 + 4 + 4}}) {
    SCOPED_TRACE(c.convert);
    ScratchDir tree;
    std::string raw(kDisk, '\0');
    raw.replace(0, 4096, std::string(4096, 'x'));
    tree.write("disk.raw", raw);
    const std::string image = tree.path("disk.img").string();
    run(std::string("qemu-img convert -f raw ") + c.convert + " " + tree.path("disk.raw").string() +
        " " + image);
    std::uint64_t first_write = c.first_write;
    if (const std::string bytes = file_bytes(image); std::string_view(c.convert) == "-O vmdk") {
      const std::size_t cid = bytes.find("\nCID=") + 5;
      first_write = bytes.find_first_not_of("0123456789abcdefABCDEF", cid) - cid;
    }
    std::uint64_t written = 0;
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    auto file = std::make_unique<FdDevice>(fd, file_bytes(image).size());
    const DirectoryOpener beside(::open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                                 std::nullopt, nullptr);
    auto disk =
        open_container_on(std::make_unique<Counting>(std::move(file), &written), beside, true);
    disk->write(sector, std::string(sector, 'y'));  // into an allocated block
    EXPECT_EQ(written, sector + first_write);
    written = 0;
    disk->write(8 * 1024 * 1024, std::string(sector, 'z'));  // a new one
    EXPECT_EQ(written, c.new_block);
  }
}

// A dynamic VHD appends a block by first writing a footer after it, then the block over the
// old footer, then the table entry. What a crash, or another writer's order, leaves of the two
// footers is read by the copy at 0 or by the trailing footer, and the next save puts back the
// one that is missing or stale, before any other write.
TEST(VhdFooters, WhatACrashLeavesOfEitherCopyOpensAndTheNextSaveMendsIt) {
  ScratchDir tree;
  const std::string raw = sample_disk(kDisk, 11);
  tree.write("disk.raw", raw);
  const std::string image = tree.path("disk.vhd").string();
  run("qemu-img convert -f raw -O vpc " + tree.path("disk.raw").string() + " " + image);
  const std::string pristine = file_bytes(image);
  const std::size_t footer_at = pristine.size() - 512;
  constexpr std::size_t kBlock = 2 * 1024 * 1024 + 512;  // its bitmap and data
  std::string raw_disk = raw;
  raw_disk.resize(open_image(image, false)->size(), '\0');
  struct State {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  const State states[] = {
      {"the new footer's place extended but not yet written",
       [](std::string& b) { b.append(kBlock, '\0'); }},
      {"a new block's bitmap over the old footer, no new footer yet",
       [&](std::string& b) { b.replace(footer_at, 512, std::string(512, '\xFF')); }},
      {"a whole new block over the old footer, no new footer yet",
       [&](std::string& b) {
         b.replace(footer_at, 512, std::string(512, '\xFF'));
         b.append(kBlock - 512, 'n');
       }},
      {"the trailing footer cut off", [&](std::string& b) { b.resize(footer_at); }},
      {"a torn trailing footer", [&](std::string& b) { b[footer_at + 30] ^= 1; }},
      {"part of a sector after the footer", [](std::string& b) { b.append(100, 'p'); }},
      {"a torn copy at 0", [](std::string& b) { b[30] ^= 1; }},
      // Known then by its trailing footer alone.
      {"a copy at 0 of zeros", [](std::string& b) { b.replace(0, 512, std::string(512, '\0')); }},
      {"a copy at 0 from before the trailing footer's last change",
       [](std::string& b) {
         std::string copy = b.substr(0, 512);
         store_be(&copy[24], load_be(&copy[24]) - 1);  // its time stamp
         store_be(&copy[64], vhd_checksum(copy, 64));
         b.replace(0, 512, copy);
       }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    std::string bytes = pristine;
    state.apply(bytes);
    tree.write("disk.vhd", bytes);
    EXPECT_TRUE(read_all(*open_image(image, false)) == raw_disk);
    EXPECT_TRUE(file_bytes(image) == bytes) << "a load writes nothing";
    std::string expected = raw_disk;
    expected.replace(0, 512, std::string(512, 's'));
    // A write into a block the disk has: the footers are mended without an allocation.
    const int error = error_of([&] {
      auto disk = open_image(image, true);
      disk->write(0, std::string(512, 's'));
      disk->flush();
    });
    EXPECT_EQ(error, 0);
    if (error != 0) continue;
    const std::string mended = file_bytes(image);
    const std::string tail = mended.substr(mended.size() - 512);
    EXPECT_EQ(tail.compare(0, 8, "conectix"), 0);
    EXPECT_EQ(load_be(&tail[64]), vhd_checksum(tail, 64));
    EXPECT_TRUE(mended.substr(0, 512) == tail) << "the copy at 0 is the trailing footer's";
    EXPECT_TRUE(tail == pristine.substr(footer_at)) << "the footer the state kept";
    EXPECT_LE(mended.size(), std::max(bytes.size(), pristine.size()) + 512);
    EXPECT_TRUE(read_all(*open_image(image, false)) == expected) << "a claimed sector mended";
    {
      auto disk = open_image(image, true);
      expected = apply_edits(*disk, expected);
    }
    const std::string back = tree.path("back.raw").string();
    run("qemu-img convert -O raw " + image + " " + back);
    EXPECT_TRUE(file_bytes(back) == expected);
    EXPECT_TRUE(read_all(*open_image(image, false)) == expected);
  }
}

// A VDI with data in its first `data_blocks` blocks of 1 MB and zeros after, as qemu-img makes
// it: those blocks allocated in order, the others not. Its bytes, and the guest disk.
std::pair<std::string, std::string> vdi_with_data(ScratchDir& tree, std::size_t disk_blocks,
                                                  std::size_t data_blocks) {
  std::string raw = sample_disk(data_blocks << 20, 5);
  for (std::size_t b = 0; b < data_blocks; ++b) raw[(b << 20) + 77] = 'd';  // none all zero
  raw.resize(disk_blocks << 20, '\0');
  tree.write("disk.raw", raw);
  const std::string image = tree.path("disk.vdi").string();
  std::filesystem::remove(image);
  run("qemu-img convert -f raw -O vdi " + tree.path("disk.raw").string() + " " + image);
  return {file_bytes(image), raw};
}

// A VDI gets a block by writing it, then raising the header's count, then naming it in the map.
// A crash before the entry leaves the count one above the blocks in use, which qemu-img check
// calls a mismatch: the image opens, and its next new block is that one, which mends the count.
TEST(VdiBlocks, ABlockACrashLeftCountedButUnnamedIsTheNextOneTaken) {
  struct Case {
    const char* what;
    std::size_t disk_blocks;
    std::size_t data_blocks;
  };
  for (const Case& c : {Case{"room for more blocks", 12, 3},
                        Case{"the leaked block the last the map has room for", 4, 3}}) {
    SCOPED_TRACE(c.what);
    ScratchDir tree;
    auto [bytes, raw] = vdi_with_data(tree, c.disk_blocks, c.data_blocks);
    const std::string image = tree.path("disk.vdi").string();
    const std::uint32_t count = load_le(&bytes[0x184]);
    ASSERT_EQ(count, c.data_blocks);
    // The crash: the block written at the count's place and the count raised, the entry not.
    const std::uint64_t data = load_le(&bytes[0x158]);
    bytes.resize(data + (std::uint64_t{count} << 20), '\0');
    bytes.append(1 << 20, 'L');
    store_le(&bytes[0x184], count + 1);
    tree.write("disk.vdi", bytes);
    const CommandOutcome before = run_for_status("qemu-img check " + image);
    EXPECT_TRUE(only_a_block_counted_but_unnamed(before)) << before.output;

    EXPECT_TRUE(read_all(*open_image(image, false)) == raw);
    std::string expected = raw;
    const std::uint64_t into = ((c.disk_blocks - 1) << 20) + 4096;  // an unallocated block
    expected.replace(into, 3000, std::string(3000, 'w'));
    EXPECT_EQ(error_of([&] {
                auto disk = open_image(image, true);
                disk->write(into, std::string(3000, 'w'));
                disk->flush();
              }),
              0);
    const auto [after, report] = run_for_status("qemu-img check " + image);
    EXPECT_EQ(after, 0) << report;
    EXPECT_EQ(file_bytes(image).size(), bytes.size()) << "the leaked block taken, none added";
    EXPECT_TRUE(read_all(*open_image(image, false)) == expected);
    const std::string back = tree.path("back.raw").string();
    run("qemu-img convert -O raw " + image + " " + back);
    EXPECT_TRUE(file_bytes(back) == expected);
  }
}

// A map entry of 0xFFFFFFFE is a block of zeros with no place in the file. A write into one
// gets a new block, which holds zeros but for the write even where the file had other bytes.
TEST(VdiBlocks, AZeroBlockReadsAsZerosAndAWriteIntoOneKeepsTheRestZero) {
  ScratchDir tree;
  auto [bytes, raw] = vdi_with_data(tree, 4, 1);
  const std::string image = tree.path("disk.vdi").string();
  const std::uint64_t map = load_le(&bytes[0x154]);
  store_le(&bytes[map + 4 * 2], 0xFFFFFFFE);
  // Where the next block goes, bytes a crash left written but uncounted.
  bytes.append(1 << 20, 'u');
  tree.write("disk.vdi", bytes);
  EXPECT_EQ(run_for_status("qemu-img check " + image).status, 0);
  EXPECT_TRUE(read_all(*open_image(image, false)) == raw);
  {
    auto disk = open_image(image, true);
    disk->write((2 << 20) + 1000, std::string(100, 'z'));
    disk->flush();
  }
  std::string expected = raw;
  expected.replace((2 << 20) + 1000, 100, std::string(100, 'z'));
  EXPECT_TRUE(read_all(*open_image(image, false)) == expected);
  EXPECT_EQ(load_le(&file_bytes(image)[map + 4 * 2]), 1u) << "the block after the one in use";
  const auto [status, report] = run_for_status("qemu-img check " + image);
  EXPECT_EQ(status, 0) << report;
  const std::string back = tree.path("back.raw").string();
  run("qemu-img convert -O raw " + image + " " + back);
  EXPECT_TRUE(file_bytes(back) == expected);
}

// What a power cut during edits leaves (power_cut_replay.h). Each state opens; a VHD ends in its
// footer; each sector of the guest disk is old or new, and new where the guest's own flush after
// its write had ended; qemu-img check finds at worst the block count a VDI's crash leaves one
// ahead of its map; and the next save into the state mends what it left.
TEST(PowerCut, EveryStateAWriteOrderLeavesOpensWithEachSectorOldOrNew) {
  struct Case {
    const char* what;
    const char* convert;
    std::size_t cut = 0;  // bytes cut off the end first
  };
  // The last a VHD whose trailing footer was lost: the edits' first write puts it back.
  for (const Case& c : {Case{"vhd", "-O vpc"}, Case{"vdi", "-O vdi"},
                        Case{"vhd without its trailing footer", "-O vpc", 512}}) {
    SCOPED_TRACE(c.what);
    const bool vdi = std::string(c.convert) == "-O vdi";
    ScratchDir tree;
    std::string raw = sample_disk(1 << 20, 9);
    raw.resize(kDisk, '\0');  // most blocks unallocated: the edits allocate them
    tree.write("disk.raw", raw);
    const std::string image = tree.path("disk.img").string();
    run(std::string("qemu-img convert -f raw ") + c.convert + " " + tree.path("disk.raw").string() +
        " " + image);
    std::string original = file_bytes(image);
    original.resize(original.size() - c.cut);
    std::string old_disk = raw;
    old_disk.resize(open_image(image, false)->size(), '\0');

    RecordedImage recorded;
    recorded.add_file("disk.img", original);
    std::vector<std::size_t> edit_flushed;  // each edit's own flush ended after this many events
    std::string new_disk = old_disk;
    {
      const RecordingOpener opener(recorded);
      auto disk = open_container_on(recorded.open(0), opener, /*writable=*/true);
      char fill = 'a';
      for (const Edit& e : kEdits) {
        const std::string bytes(e.length, fill++);
        disk->write(e.offset, bytes);
        disk->flush();
        new_disk.replace(e.offset, e.length, bytes);
        edit_flushed.push_back(recorded.log().size());
      }
    }
    // A VHD ends in a footer at every moment; one whose footer was lost, from the save's first
    // flush on, which follows the write that puts it back.
    const std::vector<RecordedEvent>& log = recorded.log();
    const auto first_flush =
        std::find_if(log.begin(), log.end(), [](const RecordedEvent& e) { return e.flush; });
    const std::size_t footer_due = c.cut == 0 ? 0 : first_flush - log.begin() + 1;
    RecordedImage state;
    state.add_file("disk.img", original);
    const std::vector<PowerCut> cuts = power_cuts(recorded.log(), {.every_subset_up_to = 8});
    for (const PowerCut& cut : cuts) {
      SCOPED_TRACE(describe(recorded, cut));
      replay(recorded, cut, state);
      const RecordingOpener opener(state);
      std::string seen;
      ASSERT_EQ(
          error_of([&] { seen = read_all(*open_container_on(state.open(0), opener, false)); }), 0);
      ASSERT_EQ(seen.size(), old_disk.size());
      const std::string& file = state.current(0);
      if (!vdi && cut.cut >= footer_due) {
        ASSERT_TRUE(file.size() >= 512 && file.compare(file.size() - 512, 8, "conectix") == 0)
            << "the file does not end in a footer";
      }
      std::vector<bool> must_be_new(seen.size() / 512 + 1, false);
      for (std::size_t j = 0; j < std::size(kEdits); ++j) {
        if (edit_flushed[j] > cut.cut) continue;
        for (std::uint64_t at = kEdits[j].offset / 512;
             at * 512 < kEdits[j].offset + kEdits[j].length; ++at) {
          must_be_new[at] = true;
        }
      }
      for (std::size_t at = 0; at < seen.size(); at += 512) {
        const bool is_new = seen.compare(at, 512, new_disk, at, 512) == 0;
        const bool is_old = seen.compare(at, 512, old_disk, at, 512) == 0;
        ASSERT_TRUE(is_new || (is_old && !must_be_new[at / 512])) << "sector " << at / 512;
      }
      if (vdi) {
        tree.write("disk.img", state.current(0));
        const CommandOutcome check = run_for_status("qemu-img check " + image);
        EXPECT_TRUE(check.status == 0 || only_a_block_counted_but_unnamed(check)) << check.output;
      }
      // The next save, into a block no edit allocated.
      ASSERT_EQ(error_of([&] {
                  auto disk = open_container_on(state.open(0), opener, true);
                  disk->write(10 * 1024 * 1024 + 512, std::string(512, 'm'));
                  disk->flush();
                }),
                0);
      if (vdi) {
        tree.write("disk.img", state.current(0));
        const CommandOutcome check = run_for_status("qemu-img check " + image);
        EXPECT_EQ(check.status, 0) << check.output;
      } else {
        const std::string& mended = state.current(0);
        EXPECT_TRUE(mended.substr(mended.size() - 512) == original.substr(0, 512));
      }
    }
    std::printf("%s: %zu states\n", c.what, cuts.size());
  }
}

// Damaged tables, each a run-time error at the open or the read: never a crash or a hang.
TEST(DamagedContainers, EveryTableEntryIsCheckedAgainstTheFileAndTheOtherTables) {
  ScratchDir tree;
  const std::string raw = sample_disk(kDisk, 3);
  tree.write("disk.raw", raw);
  struct Damage {
    const char* convert;
    const char* what;
    std::function<void(std::string&)> apply;
  };
  auto be = [](std::string& b, std::size_t at, std::uint32_t v) { store_be(&b[at], v); };
  auto le = [](std::string& b, std::size_t at, std::uint32_t v) { store_le(&b[at], v); };
  // A sector number of the VMDK header moved on by 2^55 sectors: times 512 it wraps round to
  // where it was.
  auto wrapped = [](std::string& b, std::size_t at) {
    store_le(&b[at], load_le<std::uint64_t>(&b[at]) + (std::uint64_t{1} << 55));
  };
  auto vhd_header = [](std::string& b, std::size_t at, std::uint32_t v) {
    std::string header = b.substr(512, 1024);
    store_be(&header[at], v);
    store_be(&header[36], vhd_checksum(header, 36));
    b.replace(512, 1024, header);
  };
  const std::vector<Damage> damages = {
      {"-O vpc", "block past the end", [&](std::string& b) { be(b, 1536, 0x00FFFFFF); }},
      {"-O vpc", "block over the header", [&](std::string& b) { be(b, 1536, 1); }},
      {"-O vpc", "two entries, one block", [&](std::string& b) { be(b, 1540, load_be(&b[1536])); }},
      {"-O vpc", "footer checksums",
       [&](std::string& b) {
         b[10] ^= 1;
         b[b.size() - 502] ^= 1;
       }},
      {"-O vpc", "block size 0", [&](std::string& b) { vhd_header(b, 32, 0); }},
      {"-O vpc", "table past the end", [&](std::string& b) { vhd_header(b, 28, 0x40000000); }},
      {"-O vdi", "block past the count",
       [&](std::string& b) {
         const std::uint32_t map = load_le(&b[0x154]);
         le(b, map, load_le(&b[0x184]));
       }},
      {"-O vdi", "two entries, one block",
       [&](std::string& b) {
         const std::uint32_t map = load_le(&b[0x154]);
         le(b, map + 4 * 8, load_le(&b[map]));
       }},
      {"-O vdi", "map past the end", [&](std::string& b) { le(b, 0x180, 0x7FFFFFFF); }},
      {"-O vdi", "block size not a power of two", [&](std::string& b) { le(b, 0x178, 3000); }},
      {"-O vmdk", "grain table past the end",
       [&](std::string& b) {
         const std::uint64_t gd = load_le<std::uint64_t>(&b[56]) * 512;
         le(b, gd, 0x7FFFFFF0);
       }},
      {"-O vmdk", "grain table over the directory",
       [&](std::string& b) {
         const std::uint64_t gd = load_le<std::uint64_t>(&b[56]);
         le(b, gd * 512, static_cast<std::uint32_t>(gd));
       }},
      {"-O vmdk", "grain over a grain table",
       [&](std::string& b) {
         const std::uint64_t gd = load_le<std::uint64_t>(&b[56]) * 512;
         const std::uint32_t gt = load_le(&b[gd]);
         le(b, gt * 512, gt);
       }},
      {"-O vmdk", "grain past the end",
       [&](std::string& b) {
         const std::uint64_t gd = load_le<std::uint64_t>(&b[56]) * 512;
         le(b, load_le(&b[gd]) * 512, 0x7FFFFFF0);
       }},
      {"-O vmdk", "grain size 3 sectors", [&](std::string& b) { le(b, 20, 3); }},
      {"-O vmdk", "descriptor sector wraps", [&](std::string& b) { wrapped(b, 28); }},
      {"-O vmdk", "redundant directory sector wraps", [&](std::string& b) { wrapped(b, 48); }},
      {"-O vmdk", "directory sector wraps", [&](std::string& b) { wrapped(b, 56); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(std::string(d.convert) + ": " + d.what);
    const std::string image = tree.path("disk.img").string();
    std::filesystem::remove(image);
    run(std::string("qemu-img convert -f raw ") + d.convert + " " + tree.path("disk.raw").string() +
        " " + image);
    std::string bytes = file_bytes(image);
    d.apply(bytes);
    tree.write("disk.img", bytes);
    EXPECT_EQ(error_of([&] { read_all(*open_image(image, false)); }), err::kDeviceIoError);
  }
}

TEST(DamagedContainers, AVmdkDescriptorNamingOneFileTwiceIsDamaged) {
  ScratchDir tree;
  const std::string image = tree.path("disk.vmdk").string();
  run("qemu-img create -q -f vmdk -o subformat=monolithicFlat " + image + " 1M");
  std::string text = file_bytes(image);
  const auto at = text.find("RW 2048 FLAT");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) + 1 - at);
  text.insert(at, line);
  tree.write("disk.vmdk", text);
  EXPECT_EQ(error_of([&] { open_image(image, false); }), err::kDeviceIoError);
}

TEST(OtherWriters, FdinfoFlagsSayWhetherADescriptorWrites) {
  EXPECT_TRUE(host::fdinfo_opened_for_writing("pos:\t0\nflags:\t0100002\nmnt_id:\t30\n"));
  EXPECT_TRUE(host::fdinfo_opened_for_writing("pos:\t0\nflags:\t02100001\n"));
  EXPECT_FALSE(host::fdinfo_opened_for_writing("pos:\t0\nflags:\t0100000\n"));
  EXPECT_FALSE(host::fdinfo_opened_for_writing("pos:\t0\n"));
}

TEST(OtherWriters, AnotherProcessWithTheImageOpenForWritingRefusesTheSave) {
  ScratchDir tree;
  tree.write("disk.img", std::string(64 * 1024, 'r'));
  const std::string image = tree.path("disk.img").string();
  for (const int mode : {O_RDONLY, O_RDWR, O_WRONLY}) {
    const test_support::LockHolder other(
        image, [](int) { return true; }, mode);
    ASSERT_TRUE(other.locked());  // the other process has it open
    const int expected = mode == O_RDONLY ? 0 : err::kPermissionDenied;
    EXPECT_EQ(error_of([&] { open_image(image, true); }), expected) << mode;
    EXPECT_EQ(error_of([&] { open_image(image, false); }), 0) << "the load is never refused";
  }
  EXPECT_EQ(file_bytes(image), std::string(64 * 1024, 'r'));
}

}  // namespace
}  // namespace bootduet::disk::container
