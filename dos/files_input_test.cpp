/*
 * Exercises the reading side of `Files` against real files in a scratch directory. A test writes
 * host files, names them by DOS-style paths whose case may differ from the host's, and compares
 * the lines read, or the number in the `RunTimeError`, with what it expects. Reading goes in the
 * order `open_input`, `at_end` before each `read_line`, then `close_all`. Where the host cannot
 * easily produce a condition, a substitute file system is placed under `Files`: one injects a read
 * failure, the other counts opens and directory listings to hold the path walk to a fixed cost.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "disk/fat/testing/fat_test_images.h"
#include "dos/files.h"
#include "dos/testing/faulty_file_system.h"
#include "errors/run_time_error.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/thread_cpu_time.h"

namespace bootduet::dos {
namespace {

using namespace std::string_literals;
using testing::FaultyFileSystem;

// Only the ASCII letters change, by 32 ('a' 97 becomes 'A' 65); slashes, digits and bytes above
// 127 pass through, whatever the locale.
std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

class FilesInputTest : public ::testing::Test {
 protected:
  // The tree's root spelled as an upper-cased command tail would give it.
  std::string dos(std::string_view relative) const {
    // Only the root is upper-cased. The relative part stays as the test spells it, so each test
    // chooses the case it looks up.
    return upper(tree_.root().string()) + "\\" + std::string(relative);
  }

  std::vector<std::string> read_all(Files& files, std::string_view relative) {
    const int handle = files.open_input(dos(relative));
    // `at_end` has to be asked before every read, since `read_line` at the end raises error 62
    // instead of returning an empty line.
    std::vector<std::string> lines;
    while (!files.at_end(handle)) lines.push_back(files.read_line(handle));
    files.close_all();
    return lines;
  }

  // Gives 0 when the open succeeds, so a test expecting an error number fails on an unexpected
  // success. Exceptions of other types pass through.
  int open_error(Files& files, const std::string& dos_path) {
    try {
      files.open_input(dos_path);
    } catch (const RunTimeError& e) {
      return e.number();
    }
    return 0;
  }

  // Members are destroyed in reverse order, so `files_` goes before the tree its handles point
  // into.
  test_support::ScratchDir tree_;
  Files files_;
};

TEST_F(FilesInputTest, ReadsLinesFromTheFileTheDosPathNames) {
  const std::string long_line(6000, 'L');
  // The byte 0x1A ends the text: "junk" after it must not appear, and the last line counts
  // although no CR LF closes it.
  tree_.write("dosroot/autoexec.bat", "@ECHO OFF\r\n" + long_line +
                                          "\r\nPATH C:\\DOS\x1a"
                                          "junk");
  EXPECT_EQ(read_all(files_, "DOSROOT\\AUTOEXEC.BAT"),
            (std::vector<std::string>{"@ECHO OFF", long_line, "PATH C:\\DOS"}));
}

TEST_F(FilesInputTest, EmptyFileIsAtItsEndAtOnce) {
  tree_.write("EMPTY.SYS", "");
  const int handle = files_.open_input(dos("empty.sys"));
  EXPECT_TRUE(files_.at_end(handle));
  try {
    files_.read_line(handle);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 62);
  }
}

TEST_F(FilesInputTest, OverlongLineInARealFileFailsWith14) {
  // 32767 characters is the longest line accepted; the line end does not count towards it.
  tree_.write("ok.txt", std::string(32767, 'x') + "\r\n");
  EXPECT_EQ(read_all(files_, "ok.txt"), std::vector<std::string>{std::string(32767, 'x')});
  // 4 << 20 is 4,194,304 characters with no line end, far past the limit.
  tree_.write("long.txt", std::string(4 << 20, 'x'));
  const int handle = files_.open_input(dos("long.txt"));
  const auto start = test_support::thread_cpu_time();
  try {
    files_.read_line(handle);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 14);
  }
  // CPU time of this thread is measured, not wall time, so a busy machine does not fail the test.
  EXPECT_LT(test_support::thread_cpu_time() - start, std::chrono::seconds(1));
}

TEST_F(FilesInputTest, OpenFailuresGiveTheirDosErrors) {
  tree_.write("dir/FILE.TXT", "");
  Files with_drives(posix_file_system(), DriveMap{tree_.path("mnt").string()});
  // A missing last name gives 53, while a missing directory on the way gives 76; so does a regular
  // file used as a directory, two lines below.
  EXPECT_EQ(open_error(files_, dos("dir\\missing.txt")), 53);
  EXPECT_EQ(open_error(files_, dos("nodir\\file.txt")), 76);
  EXPECT_EQ(open_error(files_, dos("dir\\FILE.TXT\\x")), 76);
  EXPECT_EQ(open_error(files_, dos("dir\\fi*e.txt")), 64);
  EXPECT_EQ(open_error(files_, dos("nodir\\fi*e.txt")), 64);  // the names before the walk
  EXPECT_EQ(open_error(with_drives, "D:\\AUTOEXEC.BAT"), 68);
  EXPECT_EQ(open_error(files_, dos("dir\\" + std::string(300, 'n'))), 64);  // too long a name
}

TEST_F(FilesInputTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  tree_.write("dir/x", "");
  // A plain read-only open of a FIFO waits for a writer, and none ever comes here, so an open that
  // blocked would hang the test.
  ASSERT_EQ(::mkfifo(tree_.path("fifo").c_str(), 0666), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tree_.path("sock").string();
  // Strictly less, because `copy` adds no terminator: the zeroed structure must keep one null byte
  // after the path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink("fifo", tree_.path("link-to-fifo").c_str()), 0);

  for (const std::string& path : {dos("dir"), dos("fifo"), dos("sock"), dos("link-to-fifo"),
                                  "/dev/zero"s, "C:\\DEV\\NULL"s, "/dev/tty"s}) {
    EXPECT_EQ(open_error(files_, path), 75) << path;
  }
  ::close(sock);
}

TEST_F(FilesInputTest, ReadErrorsAreDeviceIoErrors) {
  tree_.write("a.txt", "A\r\n");
  FaultyFileSystem::Fault fault;
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  const int handle = files.open_input(dos("a.txt"));
  // Armed only after the open, so the failure comes from `at_end`, which must read the file to
  // answer.
  fault.call = FaultyFileSystem::Call::kRead;
  try {
    files.at_end(handle);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 57);
  }
}

TEST_F(FilesInputTest, HandlesAreCheckedAndErrorsPointAtTheCaller) {
  tree_.write("a.txt", "A\r\n");
  const int input = files_.open_input(dos("a.txt"));
  const int output = files_.open_output(dos("b.txt"));
  // Both returns must deduce the same type, so the plain 0 for "no error" relies on `number()`
  // returning `int`.
  const auto number_of = [](auto&& call) {
    try {
      call();
    } catch (const RunTimeError& e) {
      return e.number();
    }
    return 0;
  };
  // A handle open in the wrong mode gives 54; a number that is not open, whether never issued or
  // already closed, gives 52.
  EXPECT_EQ(number_of([&] { files_.read_line(output); }), 54);
  EXPECT_EQ(number_of([&] { files_.write(input, "x"); }), 54);
  EXPECT_EQ(number_of([&] { files_.at_end(99); }), 52);
  files_.close_all();
  EXPECT_EQ(number_of([&] { files_.read_line(input); }), 52);

  // Taken on a line of its own, so a match shows that the error carries the site passed in, not
  // the place of the call.
  const SourceSite here = SourceSite::current();
  try {
    files_.open_input(dos("missing.txt"), here);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.address(), CodeAddress::of(here));
  }
}

}  // namespace
}  // namespace bootduet::dos

namespace bootduet::dos {
namespace {

// Counts the directories read and the names looked up.
class CountingFileSystem : public testing::ForwardingFileSystem {
 public:
  // Counts before forwarding, so opens that fail are included.
  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    ++opens;
    opened.push_back(name);
    if ((flags & O_PATH) != 0) looked_at.push_back(name);
    return ForwardingFileSystem::open_at(directory, name, flags, mode);
  }
  int list_directory(int directory, std::vector<std::string>* names) override {
    ++listings;
    return ForwardingFileSystem::list_directory(directory, names);
  }
  int opens = 0;
  int listings = 0;
  std::vector<std::string> opened;     // the names, in order
  std::vector<std::string> looked_at;  // those opened by the walk (O_PATH), in order
};

TEST(FilesDirectoryWalk, TwoFilesOfOneDirectoryWalkToItOnceAndReadItsNamesOnce) {
  test_support::ScratchDir tree;
  tree.write("boot/deep/AUTOEXEC.BAT", "A\r\n");
  tree.write("boot/deep/Config.Sys", "C\r\n");
  tree.write("boot/deep/autoexec.bak", "old\r\n");
  auto fs = std::make_unique<CountingFileSystem>();
  // Ownership moves into `files` on the next line; this reference is how the test still reads the
  // counters, and it must not be used after `files` is gone.
  CountingFileSystem& counted = *fs;
  Files files(std::move(fs));
  // The directories as an upper-cased command tail spells them: found by case each.
  std::string prefix = tree.root().string();
  for (char& c : prefix) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  prefix += "\\BOOT\\DEEP";
  const auto load = [&](const std::string& name) {
    const int handle = files.open_input(prefix + name);
    std::string text;
    files.append_lines(handle, text, 100);
    files.close_all();
    return text;
  };
  EXPECT_EQ(load("\\autoexec.bat"), "A\r\n");
  // Snapshots after the first load, so the differences below measure the second load alone.
  const int opens = counted.opens;
  const int listings = counted.listings;
  EXPECT_EQ(load("\\config.sys"), "C\r\n");
  // The second file: the directory reached before, the name as spelled, as found, and the file
  // to read; no directory read again.
  EXPECT_EQ(counted.opens - opens, 4);
  EXPECT_EQ(counted.listings, listings);
  // Once a file is opened for output, paths are walked afresh: the directory read has moved
  // away, and the save is refused rather than sent to the new one.
  std::filesystem::rename(tree.path("boot/deep"), tree.path("boot/other"));
  tree.write("boot/deep/config.sys", "new\r\n");
  EXPECT_THROW(files.open_output(prefix + "\\config.sys"), RunTimeError);
  // Reading is not tied to the earlier directory as the save is: the same path now yields the new
  // file.
  EXPECT_EQ(load("\\config.sys"), "new\r\n");
}

// A file inside a disk image: the walk to the image is made once for each file, not once to find
// the file's directory and again for the file.
TEST(FilesDirectoryWalk, APathIntoAnImageIsWalkedOncePerFile) {
  test_support::ScratchDir tree;
  const std::string image = tree.path("floppy.img").string();
  disk::fat::testing::make_floppy(image);
  auto fs = std::make_unique<CountingFileSystem>();
  CountingFileSystem& counted = *fs;
  Files files(std::move(fs));
  for (const char* name : {"\\AUTOEXEC.BAT", "\\CONFIG.SYS"}) {
    // Cleared for each file; otherwise the second round would count the first round's walk too and
    // find 2.
    counted.looked_at.clear();
    const int handle = files.open_input(image + name);
    std::string text;
    files.append_lines(handle, text, 1000);
    files.close_all();
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(std::count(counted.looked_at.begin(), counted.looked_at.end(), "floppy.img"), 1)
        << name;
  }
}

}  // namespace
}  // namespace bootduet::dos
