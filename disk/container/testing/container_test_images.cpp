/*
 * Makes disk images for the tests and opens them as the program does. Images come from shell
 * commands, run by run() or run_for_status(), or are built in memory as VHDs: make_dynamic_vhd()
 * and make_differencing_vhd() each hand write_vhd() a layout and a callback that gives one block's
 * content and bitmap. A parent must exist before its child: vhd_identity() reads the parent's
 * footer, and the result goes into the ParentLink the child is made from. open_image() and
 * read_all() then give the guest's bytes to compare.
 */
#include "disk/container/testing/container_test_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "disk/container/container.h"
#include "disk/container/file_opener.h"
#include "disk/container/vhd_dynamic.h"
#include "host/byte_order.h"
#include "host/claims.h"

namespace bootduet::disk::container::testing {

using host::load_be;
using host::store_be;

// The output is read to its end before pclose() waits, as a command blocked on a full pipe would
// never exit. When popen() fails or the shell is ended by a signal, status stays -1.
CommandOutcome run_for_status(const std::string& command) {
  CommandOutcome outcome;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

bool only_a_block_counted_but_unnamed(const CommandOutcome& check) {
  static const std::regex mismatch(
      "ERROR: allocated blocks mismatch, is ([0-9]+), should be ([0-9]+)");
  const std::string& report = check.output;
  const std::size_t error = report.find("ERROR");
  std::smatch counts;
  // find and rfind meeting at one place means a single ERROR in the report. Of such reports "is 4,
  // should be 5" passes and "is 5, should be 4" does not.
  return check.status == 2 && error != std::string::npos && error == report.rfind("ERROR") &&
         std::regex_search(report, counts, mismatch) &&
         std::stoull(counts[2]) == std::stoull(counts[1]) + 1;
}

std::string run(const std::string& command) {
  CommandOutcome outcome = run_for_status(command);
  // Not fatal: the caller goes on with whatever output there was.
  if (outcome.status != 0) ADD_FAILURE() << command << " failed:\n" << outcome.output;
  return std::move(outcome.output);
}

// The same size and seed give the same disk. The size must be at least 512, since sector 0 is
// filled whatever the runs do.
std::string sample_disk(std::size_t size, unsigned seed) {
  std::string disk(size, '\0');
  std::mt19937 random(seed);
  // Runs of data of a few sectors up to a few hundred KB, a few per megabyte.
  for (std::size_t runs = size / (256 * 1024) + 2; runs > 0; --runs) {
    // Rounded down to a sector: 1300 gives 1024. A run may overlap another and is cut at the
    // disk's end.
    const std::size_t at = random() % size / 512 * 512;
    const std::size_t length = std::min<std::size_t>(size - at, 512 * (1 + random() % 600));
    for (std::size_t i = at; i < at + length; ++i) disk[i] = static_cast<char>(random());
  }
  for (std::size_t i = 0; i < 512; ++i) disk[i] = static_cast<char>(i * 7 + 1);  // sector 0
  return disk;
}

std::unique_ptr<BlockDevice> open_image(const std::string& path, bool writable) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  if (writable) {
    // As the program opens an image for a save: for writing only once nobody else writes it.
    const int read_only = fd;
    // Closes the read-only descriptor on leaving the block, also by an exception; it is needed
    // until then because the writable one is made from it.
    struct Closing {
      int fd;
      ~Closing() { ::close(fd); }
    } closing{read_only};
    fd = host::open_again_for_writing(read_only, 0);
  }
  struct stat st {};
  ::fstat(fd, &st);
  auto file = std::make_unique<FdDevice>(fd, static_cast<std::uint64_t>(st.st_size));
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const DirectoryOpener beside(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), std::nullopt,
                               nullptr);
  return open_container(std::move(file), beside, writable);
}

std::string read_all(BlockDevice& disk) {
  std::string bytes(disk.size(), '\0');
  disk.read(0, bytes);
  return bytes;
}

// A file that cannot be opened gives an empty string, not an error, so two missing files compare
// equal.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

VhdIdentity vhd_identity(const std::string& path) {
  const std::string bytes = file_bytes(path);
  // The file must hold at least the 512 bytes of the footer at its end.
  const std::string footer = bytes.substr(bytes.size() - 512);
  return {footer.substr(68, 16), load_be(&footer[24])};
}

namespace {

// Pairs each character with a zero byte, which holds for ASCII alone: "A" becomes 00 41 big-endian
// and 41 00 little-endian.
std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out;
  for (const char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

}  // namespace

std::string mac_alias_record(const std::string& volume, const std::string& name,
                             const std::string& full_path, const std::string& posix_path,
                             int version) {
  // In version 2 the names must fit the fixed part: 31 bytes from 11 up to the mark at 42, and 71
  // from 51 up to 122.
  std::string record(version == 2 ? 150 : 58, '\0');
  record.replace(0, 4, "bdts");
  store_be(&record[6], static_cast<std::uint16_t>(version));
  if (version == 2) {
    record[10] = static_cast<char>(volume.size());
    record.replace(11, volume.size(), volume);
    record.replace(42, 2, "H+");
    record[50] = static_cast<char>(name.size());
    record.replace(51, name.size(), name);
    record.replace(122, 8, "vpc7dhdk");
    store_be<std::uint16_t>(&record[130], 0xFFFF);
    store_be<std::uint16_t>(&record[132], 0xFFFF);
  } else {
    record.replace(18, 4, std::string("H+\0\0", 4));
  }
  // The length leaves out the padding: a value of 5 bytes is recorded as 5 and followed by one
  // zero, which keeps the next tag at an even offset.
  auto tagged = [&](std::uint16_t tag, const std::string& value) {
    if (value.empty()) return;
    char head[4];
    store_be(head, tag);
    store_be(head + 2, static_cast<std::uint16_t>(value.size()));
    record += std::string(head, 4) + value;
    if (value.size() % 2 != 0) record += '\0';
  };
  tagged(2, full_path);
  tagged(18, posix_path);
  // Tag 0xFFFF with length zero ends the list, and only then is the record's full size known.
  record += "\xFF\xFF";
  record += std::string(2, '\0');
  store_be(&record[4], static_cast<std::uint16_t>(record.size()));
  return record;
}

namespace {

struct VhdLayout {
  std::uint64_t size = 0;
  std::uint32_t block_size = 0;
  std::uint32_t type = 3;
  const ParentLink* parent = nullptr;
};

// Writes the footer copy, header, table, locators and the blocks `fill` gives content and
// bitmap for (empty content: unallocated).
void write_vhd(const std::string& path, const VhdLayout& layout,
               const std::function<std::pair<std::string, std::string>(std::uint64_t)>& fill) {
  // Raised for each file, so that images made in one process differ in time stamp and in the seed
  // of their identifier.
  static unsigned serial = 0;
  std::string footer(512, '\0');
  footer.replace(0, 8, "conectix");
  store_be<std::uint32_t>(&footer[8], 2);
  store_be<std::uint32_t>(&footer[12], 0x00010000);
  store_be<std::uint64_t>(&footer[16], 512);
  store_be<std::uint32_t>(&footer[24], 0x2A000000 + ++serial);
  footer.replace(28, 4, "bdts");
  store_be<std::uint32_t>(&footer[32], 0x00010000);
  footer.replace(36, 4, "Wi2k");
  store_be<std::uint64_t>(&footer[40], layout.size);
  store_be<std::uint64_t>(&footer[48], layout.size);
  store_be<std::uint16_t>(&footer[56], 65535);
  footer[58] = 16;
  footer[59] = static_cast<char>(255);
  store_be<std::uint32_t>(&footer[60], layout.type);
  std::mt19937 random(::getpid() * 131 + serial);
  for (int i = 0; i < 16; ++i) footer[68 + i] = static_cast<char>(random());
  // Stored last because it covers the fields set above.
  store_be(&footer[64], vhd_checksum(footer, 64));

  const std::uint64_t blocks = (layout.size + layout.block_size - 1) / layout.block_size;
  const std::uint64_t table_at = 1536;
  // Rounded up to whole sectors: 130 blocks need 520 bytes and get 1024, so what follows the table
  // starts at 2560.
  const std::uint64_t table_bytes = (blocks * 4 + 511) / 512 * 512;
  std::string file = footer;
  std::string header(1024, '\0');
  header.replace(0, 8, "cxsparse");
  store_be<std::uint64_t>(&header[8], ~std::uint64_t{0});
  store_be<std::uint64_t>(&header[16], table_at);
  store_be<std::uint32_t>(&header[24], 0x00010000);
  store_be<std::uint32_t>(&header[28], static_cast<std::uint32_t>(blocks));
  store_be<std::uint32_t>(&header[32], layout.block_size);
  std::string locators;
  std::uint64_t next = table_at + table_bytes;
  if (layout.parent != nullptr) {
    header.replace(40, 16, layout.parent->identity.uuid);
    store_be<std::uint32_t>(&header[56], layout.parent->identity.time_stamp);
    // "..\base.vhd" gives "base.vhd"; without a backslash npos + 1 wraps to 0 and the whole name
    // is taken.
    const std::string bare =
        layout.parent->relative.substr(layout.parent->relative.find_last_of('\\') + 1);
    const std::string name = utf16(bare, true);
    header.replace(64, name.size(), name);
    int slot = 0;
    // Each locator takes a 24-byte slot in the header and one sector after the table, so its data
    // must fit 512 bytes. Empty data uses up no slot. The offset is taken before the sector is
    // appended: with `next` at 2048, the second locator's data lies at 2560.
    auto locator = [&](const char* code, const std::string& data) {
      if (data.empty()) return;
      char* entry = &header[576 + 24 * slot++];
      std::memcpy(entry, code, 4);
      store_be<std::uint32_t>(entry + 4, 512);
      store_be<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(data.size()));
      store_be<std::uint64_t>(entry + 16, next + locators.size());
      std::string sector = data;
      sector.resize(512, '\0');
      locators += sector;
    };
    locator("W2ru", utf16(layout.parent->relative, false));
    locator("W2ku", utf16(layout.parent->absolute, false));
    locator("MacX", layout.parent->mac);
    locator("Mac ", layout.parent->alias);
  }
  // Waits for the locator slots, which are part of the header it covers.
  store_be(&header[36], vhd_checksum(header, 36));
  file += header;
  // An entry left at 0xFFFFFFFF marks its block as unallocated.
  std::string table(table_bytes, '\xFF');
  std::string data;
  const std::uint64_t data_at = next + locators.size();
  // One bit a sector, rounded up to whole sectors: a 2 MiB block has 4096 sectors and a bitmap of
  // exactly 512 bytes.
  const std::uint32_t bitmap_bytes = ((layout.block_size / 512 + 7) / 8 + 511) / 512 * 512;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    auto [content, bitmap] = fill(b);
    if (content.empty()) continue;
    // The entry is the sector where the block's bitmap starts, its content following. With data_at
    // 2048 and blocks of 2 MiB, the first stored block gets 4 and the second 4 + 1 + 4096 = 4101.
    store_be(&table[b * 4], static_cast<std::uint32_t>((data_at + data.size()) / 512));
    bitmap.resize(bitmap_bytes, '\0');
    content.resize(layout.block_size, '\0');
    data += bitmap + content;
  }
  file += table + locators + data + footer;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

}  // namespace

void make_dynamic_vhd(const std::string& path, const std::string& disk, std::uint32_t block_size) {
  VhdLayout layout{disk.size(), block_size, 3, nullptr};
  write_vhd(path, layout, [&](std::uint64_t b) -> std::pair<std::string, std::string> {
    const std::string content = disk.substr(b * block_size, block_size);
    // An empty pair leaves the block out of the file, to read as zeros.
    if (content.find_first_not_of('\0') == std::string::npos) return {};
    return {content, std::string(block_size / 512 / 8 + 1, '\xFF')};
  });
}

void make_differencing_vhd(const std::string& path, std::uint64_t size, std::uint32_t block_size,
                           const ParentLink& link,
                           const std::map<std::uint64_t, std::string>& own) {
  VhdLayout layout{size, block_size, 4, &link};
  const std::uint64_t per_block = block_size / 512;
  write_vhd(path, layout, [&](std::uint64_t b) -> std::pair<std::string, std::string> {
    std::string content;
    std::string bitmap(per_block / 8 + 1, '\0');
    // The map is sorted by sector, so one block's sectors are a single stretch of it. With none
    // there, content stays empty and the block unallocated; a sector of zeros still counts as
    // owned and hides the parent's.
    for (auto it = own.lower_bound(b * per_block);
         it != own.end() && it->first < (b + 1) * per_block; ++it) {
      const std::uint64_t s = it->first - b * per_block;
      content.resize(block_size, '\0');
      // Content must be exactly 512 bytes, or the sectors after it would shift.
      content.replace(s * 512, 512, it->second);
      // The highest bit is the first sector: with 4096 sectors a block, sector 4099 is number 3 of
      // block 1 and sets 0x10 in byte 0.
      bitmap[s / 8] = static_cast<char>(bitmap[s / 8] | 0x80 >> (s % 8));
    }
    return {content, bitmap};
  });
}

}  // namespace bootduet::disk::container::testing
