// Saves into damaged volumes and at the edges of the FAT: nothing another file or directory holds
// is ever taken or freed, and whatever the damage, the work is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "disk/fat/cluster_use.h"
#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/testing/fat_test_images.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::fat {

using host::store_le;
namespace {

using test_support::error_of;
using namespace testing;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

std::uint32_t field(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The FAT of an image, as its boot sector places it, changed with plain writes (as dd would).
class RawFat {
 public:
  RawFat(const std::string& image, int bits) : image_(image), bits_(bits) {
    const std::string boot = read_at(0, 512);
    sector_ = field(boot, 11, 2);
    reserved_ = field(boot, 14, 2);
    copies_ = field(boot, 16, 1);
    fat_sectors_ = bits == 32 ? field(boot, 36, 4) : field(boot, 22, 2);
  }

  std::uint32_t get(std::uint32_t cluster) const {
    return field(
        read_at(std::uint64_t{reserved_} * sector_ + std::uint64_t{cluster} * bits_ / 8, bits_ / 8),
        0, bits_ / 8);
  }
  // The entry of `cluster` set to `value` in every copy.
  void set(std::uint32_t cluster, std::uint32_t value) const { set_run(cluster, {value}); }
  // Consecutive entries from `cluster` on, in one write per copy.
  void set_run(std::uint32_t cluster, const std::vector<std::uint32_t>& values) const {
    const int bytes = bits_ / 8;
    std::string run(values.size() * bytes, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (int b = 0; b < bytes; ++b) run[i * bytes + b] = static_cast<char>(values[i] >> 8 * b);
    }
    for (std::uint32_t copy = 0; copy < copies_; ++copy) {
      write_at((std::uint64_t{reserved_} + std::uint64_t{copy} * fat_sectors_) * sector_ +
                   std::uint64_t{cluster} * bytes,
               run);
    }
  }

  std::string read_at(std::uint64_t offset, std::size_t size) const {
    std::string bytes(size, '\0');
    const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)),
              static_cast<ssize_t>(size));
    ::close(fd);
    return bytes;
  }
  void write_at(std::uint64_t offset, const std::string& bytes) const {
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

 private:
  std::string image_;
  int bits_;
  std::uint32_t sector_ = 512, reserved_ = 0, copies_ = 0, fat_sectors_ = 0;
};

// The clusters of a file's or a directory's chain, as mtools reads them ("<3-5 9>").
std::vector<std::uint32_t> chain_of(const std::string& image, const std::string& dos_path) {
  const std::string shown = shell("mshowfat -i " + image + " ::" + dos_path);
  std::vector<std::uint32_t> chain;
  const std::regex range("([0-9]+)(-([0-9]+))?");
  const std::string clusters = shown.substr(shown.find('<'));
  for (std::sregex_iterator it(clusters.begin(), clusters.end(), range), end; it != end; ++it) {
    const std::uint32_t from = std::stoul((*it)[1]);
    const std::uint32_t to = (*it)[3].matched ? std::stoul((*it)[3]) : from;
    for (std::uint32_t c = from; c <= to; ++c) chain.push_back(c);
  }
  return chain;
}

int save_error(const std::string& image, const std::vector<std::string>& path,
               std::string_view content) {
  return error_of([&] {
    ImageVolume opened = open_volume(image, kDefaultPartition, true);
    save_file(opened.volume(), path, content, DosTimestamp{});
  });
}

std::string read_back(const std::string& image, const std::vector<std::string>& path) {
  ImageVolume opened = open_volume(image, kDefaultPartition, false);
  const Lookup found = look_up(opened.volume(), path);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  FileReader reader(opened.volume(), *found.entry);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = reader.read(buffer)) text.append(buffer, n);
  return text;
}

std::string text_of(char fill, std::size_t size) {
  std::string text(size, fill);
  for (std::size_t i = 0; i < size; i += 100) text[i] = static_cast<char>('0' + i / 100 % 10);
  return text;
}

class VolumeDamageTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  ScratchDir dir_;
};

// FDOS's one cluster is marked free in both FATs, a common damage that fsck.fat calls "contains
// a free cluster". The save must not take that cluster for the new text: on FAT16 the search
// for free clusters starts there, on FAT32 the free-cluster hint points at it.
TEST_F(VolumeDamageTest, ADirectoryClusterMarkedFreeIsNeverTaken) {
  for (const int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    const std::string image = path("d" + std::to_string(bits) + ".img");
    shell("mkfs.fat -C -s 1 -F " + std::to_string(bits) + " " + image +
          (bits == 16 ? " 4096" : " 40000"));
    shell("mmd -i " + image + " ::FDOS");
    const std::vector<std::string> files = {"KERNEL.SYS", "COMMAND.COM", "AUTOEXEC.BAT",
                                            "CONFIG.SYS"};
    for (const std::string& name : files) {
      put_file(image, "FDOS/" + name, text_of(name[0], 1500));
    }
    const std::uint32_t directory = chain_of(image, "FDOS").front();
    const RawFat fat(image, bits);
    fat.set(directory, 0);
    if (bits == 32) fat.write_at(512 + 492, std::string{static_cast<char>(directory), 0, 0, 0});
    std::string report_before;
    fsck_clean(image, &report_before);
    ASSERT_NE(report_before.find("free cluster"), std::string::npos) << report_before;
    const std::string before = *read_bytes(image);
    std::vector<std::string> typed;
    for (const std::string& name : files) typed.push_back(mtype(image, "FDOS/" + name));
    // (mtools refuses to read the damaged directory at all: our own reader checks the files.)

    EXPECT_EQ(save_error(image, {"FDOS", "AUTOEXEC.BAT"}, "@ECHO OFF\r\n"), 57);
    EXPECT_EQ(save_error(image, {"FDOS", "NEW.TXT"}, "new\r\n"), 57);
    EXPECT_TRUE(*read_bytes(image) == before) << "the image changed";
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(mtype(image, "FDOS/" + files[i]), typed[i]) << files[i];
      EXPECT_EQ(read_back(image, {"FDOS", files[i]}), text_of(files[i][0], 1500)) << files[i];
    }
  }
}

// CONFIG.SYS's last cluster leads on into AUTOEXEC.BAT's chain: saving either would free
// clusters the other still reads.
TEST_F(VolumeDamageTest, ACrossLinkedPairIsRefusedEitherWay) {
  const std::string image = path("cross.img");
  shell("mkfs.fat -C -s 1 -F 16 " + image + " 4096");
  put_file(image, "AUTOEXEC.BAT", text_of('a', 1500));
  put_file(image, "CONFIG.SYS", text_of('c', 1000));
  const std::vector<std::uint32_t> autoexec = chain_of(image, "AUTOEXEC.BAT");
  const std::uint32_t config_end = chain_of(image, "CONFIG.SYS").back();
  RawFat(image, 16).set(config_end, autoexec[1]);
  const std::string before = *read_bytes(image);
  EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\n"), 57);
  EXPECT_EQ(save_error(image, {"CONFIG.SYS"}, "FILES=40\r\n"), 57);
  EXPECT_TRUE(*read_bytes(image) == before) << "the image changed";

  // Cut loose again, the two save as usual.
  RawFat(image, 16).set(config_end, 0xFFFF);
  EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\n"), 0);
  EXPECT_EQ(mtype(image, "CONFIG.SYS"), text_of('c', 1000));
  EXPECT_TRUE(volume_clean(image));
}

// A directory that the root's tree no longer reaches (its entry deleted) but a damaged ".." still
// leads to: its file's last cluster, marked free, is still that file's, and a save through the
// ".." must not take it.
TEST_F(VolumeDamageTest, ADirectoryReachedOnlyThroughADamagedDotDotIsCountedToo) {
  const std::string image = path("dotdot.img");
  shell("mkfs.fat -C -s 1 -F 16 " + image + " 4096");
  shell("mmd -i " + image + " ::FDOS");
  shell("mmd -i " + image + " ::HIDDEN");
  put_file(image, "HIDDEN/X.TXT", text_of('x', 1500));
  const std::uint32_t fdos = chain_of(image, "FDOS").front();
  const std::uint32_t hidden = chain_of(image, "HIDDEN").front();
  const std::vector<std::uint32_t> x = chain_of(image, "HIDDEN/X.TXT");
  std::string bytes = *read_bytes(image);
  const std::size_t entry = bytes.find("HIDDEN     ");
  ASSERT_NE(entry, std::string::npos);
  bytes[entry] = static_cast<char>(0xE5);
  write_bytes(image, bytes);
  const RawFat fat(image, 16);
  fat.set(x.back(), 0);  // the end of the chain marked free: the file still reads whole
  // FDOS's ".." (its second slot) now names HIDDEN.
  ImageVolume opened = open_volume(image, kDefaultPartition, false);
  const std::uint64_t dot_dot = opened.volume().cluster_offset(fdos) + kSlotBytes;
  fat.write_at(dot_dot + 26,
               std::string{static_cast<char>(hidden), static_cast<char>(hidden >> 8)});
  const std::string before = *read_bytes(image);
  ASSERT_EQ(read_back(image, {"FDOS", "..", "X.TXT"}), text_of('x', 1500));

  EXPECT_EQ(save_error(image, {"FDOS", "..", "NEW.TXT"}, text_of('n', 1500)), 57);
  EXPECT_TRUE(*read_bytes(image) == before) << "the image changed";
  EXPECT_EQ(read_back(image, {"FDOS", "..", "X.TXT"}), text_of('x', 1500));
}

// A's chain runs on into B's first cluster, after a slot that ends A's entries: that cluster's
// slots are no entries of A, but they are B's, and B's file counts (the fuzzer found this).
TEST_F(VolumeDamageTest, ADirectoryThatStartsInsideAnothersChainIsCountedFromItsStart) {
  const std::string image = path("overlap.img");
  shell("mkfs.fat -C -s 1 -F 16 " + image + " 4096");
  shell("mmd -i " + image + " ::A");
  shell("mmd -i " + image + " ::B");
  put_file(image, "B/X.TXT", text_of('x', 1500));
  const RawFat fat(image, 16);
  fat.set(chain_of(image, "A").front(), chain_of(image, "B").front());
  fat.set(chain_of(image, "B/X.TXT").back(), 0);  // the end of X's chain marked free
  const std::string before = *read_bytes(image);
  ASSERT_EQ(read_back(image, {"B", "X.TXT"}), text_of('x', 1500));

  EXPECT_EQ(save_error(image, {"NEW.TXT"}, text_of('n', 1500)), 57);
  EXPECT_TRUE(*read_bytes(image) == before) << "the image changed";
}

// A 13-byte file whose chain runs on through two million clusters: the save follows the chain
// only as far as the size needs and a margin, so it reads what a short chain reads.
TEST_F(VolumeDamageTest, AHugeChainBehindASmallFileIsCutAtABound) {
  const std::string image = path("huge.img");
  shell("truncate -s 1200M " + image + " && mkfs.fat -F 32 -s 1 " + image);  // 512-byte clusters
  put_file(image, "AUTOEXEC.BAT", "@ECHO OFF\r\nX\r\n");
  put_file(image, "CONFIG.SYS", "FILES=40\r\n");
  const std::uint32_t first = chain_of(image, "AUTOEXEC.BAT").front();
  constexpr std::uint32_t kLength = 2'000'000;
  const std::uint32_t last = first + kLength - 1;
  std::vector<std::uint32_t> links;
  // After the file's own cluster, the chain jumps past CONFIG.SYS and runs on.
  links.push_back(first + 2);
  for (std::uint32_t c = first + 3; c <= last; ++c) links.push_back(c);
  links.push_back(0x0FFFFFFF);
  const RawFat fat(image, 32);
  fat.set(first, links.front());
  fat.set_run(first + 2, std::vector<std::uint32_t>(links.begin() + 1, links.end()));
  // The free-cluster hint past the chain, so that the search for the new cluster does not pass
  // over it either.
  const std::uint64_t fs_info = field(fat.read_at(0, 512), 48, 2) * std::uint64_t{512};
  std::string hint(4, '\0');
  store_le<std::uint32_t>(hint.data(), last + 1);
  fat.write_at(fs_info + 492, hint);

  {
    const auto device = image_device(image, true);
    CountingDevice counting(*device);
    Volume volume(counting, locate_volume(counting));
    save_file(volume, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\n", DosTimestamp{});
    // Walking the whole chain would read its 8 MB of FAT entries.
    EXPECT_LT(counting.bytes_read, 64u * 1024) << counting.bytes_read;
  }
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  EXPECT_EQ(mtype(image, "CONFIG.SYS"), "FILES=40\r\n");
  // What the size and the margin reach is freed; the rest of the chain is left as lost
  // clusters, for a disk checker to reclaim.
  EXPECT_EQ(fat.get(first), 0u);
  EXPECT_EQ(fat.get(first + 2), 0u);
  EXPECT_EQ(fat.get(first + 1 + kChainMargin), 0u);
  EXPECT_EQ(fat.get(first + 2 + kChainMargin), first + 3 + kChainMargin);
  EXPECT_EQ(fat.get(last), 0x0FFFFFFFu);
}

// Saves that need the volume's very last free clusters, and one whose search starts at the
// free-cluster hint near the end and must wrap round to the start to find enough.
TEST_F(VolumeDamageTest, TheLastFreeClustersAreFoundWhereverTheSearchStarts) {
  const std::string image = path("full.img");
  shell("mkfs.fat -C -F 32 -s 1 " + image + " 40000");
  put_file(image, "FIRST.TXT", std::string(512, 'f'));
  put_file(image, "AUTOEXEC.BAT", "@ECHO OFF\r\n");
  // FILL takes every cluster but the last four, which end the volume.
  const std::string free_line = shell("mdir -i " + image + " :: | grep 'bytes free'");
  std::uint64_t free_bytes = 0;
  for (const char c : free_line) {
    if (c >= '0' && c <= '9') free_bytes = free_bytes * 10 + static_cast<std::uint64_t>(c - '0');
  }
  ASSERT_GT(free_bytes, 4u * 512) << free_line;
  put_file(image, "FILL.DAT", std::string(free_bytes - 4 * 512, 'x'));
  const std::uint32_t fill_end = chain_of(image, "FILL.DAT").back();
  const std::uint32_t first_free = chain_of(image, "FIRST.TXT").front();
  shell("mdel -i " + image + " ::FIRST.TXT");
  // Five free clusters: the one FIRST.TXT had near the start, and the last four of the volume.
  const RawFat fat(image, 32);
  auto hint = [&](std::uint32_t cluster) {
    std::string bytes(4, '\0');
    for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>(cluster >> 8 * b);
    fat.write_at(512 + 492, bytes);
  };
  const std::string before = *read_bytes(image);

  hint(fill_end + 1);
  EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, text_of('w', 5 * 512)), 0);
  EXPECT_EQ(read_back(image, {"AUTOEXEC.BAT"}), text_of('w', 5 * 512));
  EXPECT_EQ(chain_of(image, "AUTOEXEC.BAT"),
            (std::vector<std::uint32_t>{fill_end + 1, fill_end + 2, fill_end + 3, fill_end + 4,
                                        first_free}));
  EXPECT_TRUE(volume_clean(image));

  // From the start, the same five and no more.
  write_bytes(image, before);
  hint(0xFFFFFFFF);
  const std::string unknown_hint = *read_bytes(image);
  EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, text_of('s', 6 * 512)), 61);
  EXPECT_TRUE(*read_bytes(image) == unknown_hint);
  EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, text_of('s', 5 * 512)), 0);
  EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), text_of('s', 5 * 512));
  EXPECT_TRUE(volume_clean(image));
}

// FAT16 ends a chain with any value from 0xFFF8 to 0xFFFF: each reads the file to its end and
// frees it whole.
TEST_F(VolumeDamageTest, EveryFat16EndOfChainValueEndsTheChain) {
  const std::string image = path("eoc.img");
  shell("mkfs.fat -C -s 1 -F 16 " + image + " 4096");
  put_file(image, "AUTOEXEC.BAT", text_of('e', 1000));
  const std::string made = *read_bytes(image);
  for (std::uint32_t end = 0xFFF8; end <= 0xFFFF; ++end) {
    SCOPED_TRACE(end);
    write_bytes(image, made);
    RawFat(image, 16).set(chain_of(image, "AUTOEXEC.BAT").back(), end);
    EXPECT_EQ(read_back(image, {"AUTOEXEC.BAT"}), text_of('e', 1000));
    EXPECT_EQ(save_error(image, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\n"), 0);
    EXPECT_EQ(mtype(image, "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    EXPECT_TRUE(volume_clean(image));  // the old chain was freed to its end
  }
}

// A short name whose first byte is 0xE5 is stored with 0x05 there, which is no deleted slot.
// Long-name slots with a part missing (the first part of the name, or the slot that comes first
// and holds its end) name nothing, while the short name after them still does.
TEST_F(VolumeDamageTest, OddSlotsNameWhatTheyStandFor) {
  const std::string image = path("names.img");
  shell("mkfs.fat -C -F 12 " + image + " 1440");
  put_file(image, "XABC.TXT", "e5\r\n");
  put_file(image, "A Long File Name Here.txt", "first part missing\r\n");
  put_file(image, "Another Long Name One.txt", "last part missing\r\n");
  std::string bytes = *read_bytes(image);
  const std::size_t x = bytes.find("XABC    TXT");
  ASSERT_NE(x, std::string::npos);
  bytes[x] = 0x05;
  // Each name's slots run: part 2 (0x42), part 1 (0x01), the short entry. One slot is dropped:
  // the ones after it move up, and the last slot left free is marked deleted.
  const auto drop_slot = [&](const std::string& short_field, int back) {
    const std::size_t short_slot = bytes.find(short_field);
    ASSERT_NE(short_slot, std::string::npos) << short_field;
    ASSERT_EQ(static_cast<unsigned char>(bytes[short_slot - 32]), 0x01);
    ASSERT_EQ(static_cast<unsigned char>(bytes[short_slot - 64]), 0x42);
    const std::size_t dropped = short_slot - 32 * back;
    bytes.replace(dropped, 32 * back, bytes.substr(dropped + 32, 32 * back));
    bytes[short_slot] = static_cast<char>(0xE5);
  };
  drop_slot("ALONGF~1TXT", 1);
  drop_slot("ANOTHE~1TXT", 2);
  write_bytes(image, bytes);

  const std::string e5_name = std::string(1, '\xE5') + "abc.txt";
  EXPECT_EQ(read_back(image, {e5_name}), "e5\r\n");
  EXPECT_EQ(error_of([&] { read_back(image, {std::string(1, '\x05') + "ABC.TXT"}); }), 53);
  EXPECT_EQ(read_back(image, {"alongf~1.txt"}), "first part missing\r\n");
  EXPECT_EQ(read_back(image, {"anothe~1.txt"}), "last part missing\r\n");
  for (const char* orphan : {"A Long File Name Here.txt", "ame Here.txt", "A Long File N",
                             "Another Long Name One.txt", "Another Long ", "Name One.txt"}) {
    EXPECT_EQ(error_of([&] { read_back(image, {orphan}); }), 53) << orphan;
  }
  // Nor is what the orphaned slots hold with the missing part's 13 places left unfilled (0xFFFF,
  // the filler of a name's last part).
  std::string unfilled;
  for (int i = 0; i < 13; ++i) unfilled += "\xEF\xBF\xBF";
  EXPECT_EQ(error_of([&] { read_back(image, {unfilled + "ame Here.txt"}); }), 53);
  EXPECT_EQ(save_error(image, {e5_name}, "saved\r\n"), 0);
  EXPECT_EQ(save_error(image, {"ALONGF~1.TXT"}, "saved too\r\n"), 0);
  EXPECT_EQ(read_back(image, {e5_name}), "saved\r\n");
  EXPECT_EQ(mtype(image, "ALONGF~1.TXT"), "saved too\r\n");
  const std::string kept_field = std::string(1, '\x05') + "ABC    TXT";
  EXPECT_NE(read_bytes(image)->find(kept_field), std::string::npos) << "the name kept";
}

}  // namespace
}  // namespace bootduet::disk::fat
