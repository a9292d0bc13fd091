#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/faulty_file_system.h"
#include "dos/files.h"
#include "errors/run_time_error.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;

constexpr std::string_view kOld = "OLD CONTENT\r\nSECOND LINE\r\n";

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Upper-case letters and digits, 1 to 8 of them, a dot, 1 to 3 more.
bool is_upper_8_3_name(std::string_view name) {
  const auto plain = [](std::string_view part, std::size_t most) {
    if (part.empty() || part.size() > most) return false;
    for (const char c : part) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
  };
  const std::size_t dot = name.find('.');
  return dot != std::string_view::npos && plain(name.substr(0, dot), 8) &&
         plain(name.substr(dot + 1), 3);
}

int error_of(auto&& call) {
  try {
    call();
  } catch (const RunTimeError& e) {
    return e.number();
  }
  return 0;
}

class FilesOutputTest : public ::testing::Test {
 protected:
  std::string dos(std::string_view relative) const {
    return tree_.root().string() + "\\" + std::string(relative);
  }

  void save(Files& files, std::string_view relative, std::string_view bytes) {
    const int handle = files.open_output(dos(relative));
    files.write(handle, bytes);
    files.close_all();
  }

  test_support::ScratchDir tree_;
  Files files_;
};

TEST_F(FilesOutputTest, ReplacingKeepsTheModeAndLeavesNothingElse) {
  tree_.write("DOS/AUTOEXEC.BAT", std::string(5000, 'x'));
  ::chmod(tree_.path("DOS/AUTOEXEC.BAT").c_str(), 0640);
  save(files_, "dos\\autoexec.bat", kOld);
  EXPECT_EQ(tree_.read("DOS/AUTOEXEC.BAT"), kOld) << "no tail of the longer old file stays";
  EXPECT_EQ(mode_of(tree_.path("DOS/AUTOEXEC.BAT")), 0640u);
  EXPECT_EQ(tree_.listing("DOS"), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, ExistingNameIsKeptAndANewFileIsNamedInUpperCase) {
  tree_.write("dos/autoexec.bat", kOld);
  save(files_, "DOS\\AUTOEXEC.BAT", "NEW\r\n");
  save(files_, "DOS\\config.sys", "FILES=40\r\n");
  EXPECT_EQ(tree_.listing("dos"), "CONFIG.SYS autoexec.bat");
  EXPECT_EQ(tree_.read("dos/autoexec.bat"), "NEW\r\n");
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(mode_of(tree_.path("dos/CONFIG.SYS")), 0666u & ~umask_now);
}

TEST_F(FilesOutputTest, ASymbolicLinkKeepsPointingAndItsTargetIsReplaced) {
  tree_.write("real/target.txt", kOld);
  fs::create_directory(tree_.path("boot"));
  fs::create_symlink("../real/target.txt", tree_.path("boot/AUTOEXEC.BAT"));
  save(files_, "BOOT\\AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_TRUE(fs::is_symlink(tree_.path("boot/AUTOEXEC.BAT")));
  EXPECT_EQ(tree_.read("real/target.txt"), "NEW\r\n");
  EXPECT_EQ(tree_.listing("real"), "target.txt");
  EXPECT_EQ(tree_.listing("boot"), "AUTOEXEC.BAT");
  // A link to nowhere yet: the file it names is created.
  fs::create_symlink("../real/later.txt", tree_.path("boot/CONFIG.SYS"));
  save(files_, "BOOT\\CONFIG.SYS", "C\r\n");
  EXPECT_EQ(tree_.read("real/later.txt"), "C\r\n");
}

TEST_F(FilesOutputTest, ReadOnlyFileIsRefusedWith75EvenForRoot) {
  tree_.write("AUTOEXEC.BAT", kOld);
  ::chmod(tree_.path("AUTOEXEC.BAT").c_str(), 0444);
  // Root may write anything; the missing write bits still make the file read-only, as on DOS.
  EXPECT_EQ(error_of([&] { files_.open_output(dos("AUTOEXEC.BAT")); }), 75);
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, OpenFailuresGiveTheirDosErrors) {
  fs::create_directories(tree_.path("dir/sub"));
  ASSERT_EQ(::mkfifo(tree_.path("fifo").c_str(), 0666), 0);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("nodir\\AUTOEXEC.BAT")); }), 76);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("dir\\sub")); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("fifo")); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output("/dev/null"); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("dir\\a<b")); }), 64);
  EXPECT_EQ(tree_.listing("dir"), "sub");
}

TEST_F(FilesOutputTest, NothingIsReplacedUntilCloseAllAndAbandoningKeepsTheOldFile) {
  tree_.write("AUTOEXEC.BAT", kOld);
  {
    Files files;
    const int handle = files.open_output(dos("AUTOEXEC.BAT"));
    files.write(handle, std::string(20000, 'n'));
    EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
    files.abandon_all();
  }
  {
    Files files;
    files.write(files.open_output(dos("AUTOEXEC.BAT")), "NEW");
  }  // dropped without a close: the old file stays
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, TemporaryFileHasAValid83NameBesideTheTarget) {
  tree_.write("boot/AUTOEXEC.BAT", kOld);
  FaultyFileSystem::Fault no_fault;
  std::vector<std::string> created;
  auto faulty = std::make_unique<FaultyFileSystem>(&no_fault);
  faulty->created = &created;
  Files files(std::move(faulty));
  save(files, "boot\\AUTOEXEC.BAT", "NEW\r\n");
  ASSERT_EQ(created.size(), 1u);
  const fs::path temp(created[0]);
  EXPECT_EQ(temp.parent_path(), tree_.path("boot"));
  EXPECT_TRUE(is_upper_8_3_name(temp.filename().string())) << temp;
}

struct InjectedFault {
  const char* name;
  FaultyFileSystem::Call call;
  int errno_value;
  int error;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const InjectedFault& c, std::ostream* os) {
  *os << c.name;
}

class InjectedSaveFaultTest : public FilesOutputTest,
                              public ::testing::WithParamInterface<InjectedFault> {};

TEST_P(InjectedSaveFaultTest, OldFileStaysByteForByteAndNoTemporaryFileRemains) {
  tree_.write("AUTOEXEC.BAT", kOld);
  FaultyFileSystem::Fault fault{GetParam().call, GetParam().errno_value};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  EXPECT_EQ(error_of([&] { save(files, "AUTOEXEC.BAT", std::string(30000, 'n')); }),
            GetParam().error);
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
  // The table is clean again: the next save works.
  fault.call = FaultyFileSystem::Call::kNone;
  save(files, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedSaveFaultTest,
    ::testing::Values(InjectedFault{"WriteEio", FaultyFileSystem::Call::kWrite, EIO, 57},
                      InjectedFault{"WriteEnospc", FaultyFileSystem::Call::kWrite, ENOSPC, 61},
                      InjectedFault{"FsyncEio", FaultyFileSystem::Call::kFsync, EIO, 57},
                      InjectedFault{"CloseEio", FaultyFileSystem::Call::kClose, EIO, 57},
                      InjectedFault{"RenameEio", FaultyFileSystem::Call::kRename, EIO, 57}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesOutputTest, WithoutRoomForANewFileTheOldOneIsWrittenInPlace) {
  tree_.write("AUTOEXEC.BAT", std::string(3000, 'o'));
  ::chmod(tree_.path("AUTOEXEC.BAT").c_str(), 0604);
  FaultyFileSystem::Fault fault{FaultyFileSystem::Call::kCreateExclusive, EACCES};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  save(files, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_EQ(mode_of(tree_.path("AUTOEXEC.BAT")), 0604u);
  // A new file cannot fall back on anything.
  EXPECT_EQ(error_of([&] { files.open_output(dos("CONFIG.SYS")); }), 75);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

// A real full disk: a small tmpfs, filled up.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = tree_.path("disk");
    fs::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  test_support::ScratchDir tree_;
  fs::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, DiskFullLeavesTheOldFileIntact) {
  test_support::write_bytes(mount_point_ / "AUTOEXEC.BAT", kOld);
  {
    // Fill what is left.
    const int fd = ::open((mount_point_ / "FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  Files files;
  EXPECT_EQ(error_of([&] {
              const int handle = files.open_output(mount_point_.string() + "\\AUTOEXEC.BAT");
              files.write(handle, std::string(30000, 'n'));
              files.close_all();
            }),
            61);
  EXPECT_EQ(test_support::read_bytes(mount_point_ / "AUTOEXEC.BAT"), kOld);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mount_point_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AUTOEXEC.BAT", "FILLER"}));
}

}  // namespace
}  // namespace bootduet::dos
