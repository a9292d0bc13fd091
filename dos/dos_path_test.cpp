#include "dos/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dos/testing/faulty_file_system.h"
#include "errors/run_time_error.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

// The host path of the place, for comparing: its directory as the kernel names it, then the
// name ("." when the path named a directory itself).
std::string where(const HostPlace& place) {
  const std::string link = "/proc/self/fd/" + std::to_string(place.directory.get());
  const std::string directory = fs::read_symlink(link).string();
  if (place.name == ".") return directory;
  return (directory == "/" ? "" : directory) + "/" + place.name;
}

std::string to_host_path(std::string_view dos_path, const DriveMap& drives,
                         FileSystem& fs = *posix_file_system()) {
  return where(resolve(fs, dos_path, drives));
}

int error_of(std::string_view dos_path, const DriveMap& drives,
             FileSystem& fs = *posix_file_system()) {
  try {
    resolve(fs, dos_path, drives);
  } catch (const RunTimeError& e) {
    return e.number();
  }
  return 0;
}

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("examples/dosroot/AUTOEXEC.BAT", "");
    tree_.write("examples/dosroot/config.sys", "");
    tree_.write("mixed/Config.sys", "");
    tree_.write("mixed/config.SYS", "");
    tree_.write("mixed/CONFIG.sys", "");
    tree_.write("mnt/d/autoexec.bat", "");
    drives_.mount_base = tree_.path("mnt").string();
  }

  // The tree's root as the upper-cased command tail would give it.
  std::string tail_root() const { return upper(tree_.root().string()); }
  std::string host(std::string_view relative) const { return tree_.path(relative).string(); }

  test_support::ScratchDir tree_;
  DriveMap drives_;
};

TEST_F(DosPathTest, MatchesEachComponentWithoutRegardToCase) {
  const struct {
    std::string dos;
    std::string expected;
  } cases[] = {
      {"\\EXAMPLES/DOSROOT\\autoexec.bat", "examples/dosroot/AUTOEXEC.BAT"},
      {"/examples/dosroot/CONFIG.SYS", "examples/dosroot/config.sys"},
      // Exact first; otherwise the first in byte order of those differing only in case.
      {"/MIXED/config.SYS", "mixed/config.SYS"},
      {"/MIXED/CONFIG.SYS", "mixed/CONFIG.sys"},
      // A missing file is named in upper case, as a created file is; a missing directory is not
      // matched further.
      {"/examples/new.txt", "examples/NEW.TXT"},
      // A run of separators counts as one, a trailing one too.
      {"\\examples\\\\dosroot//\\config.sys", "examples/dosroot/config.sys"},
      {"/examples/dosroot/", "examples/dosroot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_host_path(tail_root() + c.dos, drives_), host(c.expected)) << c.dos;
  }
}

TEST_F(DosPathTest, DriveCIsTheHostRootWithTheWorkingDirectoryAsItsCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(tree_.root());
  EXPECT_EQ(to_host_path("EXAMPLES\\DOSROOT\\AUTOEXEC.BAT", drives_),
            host("examples/dosroot/AUTOEXEC.BAT"));
  EXPECT_EQ(to_host_path("c:examples\\dosroot", drives_), host("examples/dosroot"));
  EXPECT_EQ(to_host_path("C:", drives_), tree_.root().string());
  EXPECT_EQ(to_host_path("C:" + tail_root() + "\\MIXED", drives_), host("mixed"));
  EXPECT_EQ(to_host_path("C:\\", drives_), "/");
  fs::current_path(saved);
}

TEST_F(DosPathTest, OtherDrivesLiveUnderTheMountBase) {
  EXPECT_EQ(to_host_path("D:\\AUTOEXEC.BAT", drives_), host("mnt/d/autoexec.bat"));
  EXPECT_EQ(to_host_path("d:autoexec.bat", drives_), host("mnt/d/autoexec.bat"));
  EXPECT_EQ(error_of("E:\\AUTOEXEC.BAT", drives_), 68);
  // A file in place of the drive's directory is no drive either.
  tree_.write("mnt/f", "");
  EXPECT_EQ(error_of("F:\\AUTOEXEC.BAT", drives_), 68);
  EXPECT_EQ(error_of("D:\\X", DriveMap{tree_.path("nowhere").string()}), 68);
}

// A file that is not empty, or a link to one, with more of the path after it is a volume
// to enter: the walk ends there and says which image, which partition and what lies inside.
TEST_F(DosPathTest, AnImageWithMoreOfThePathAfterItIsAVolume) {
  tree_.write("images/Disk.img", std::string(512, '\0'));
  tree_.write("images/empty.img", "");
  // A VMDK descriptor is a few hundred bytes.
  tree_.write("images/desc.vmdk", "# Disk DescriptorFile\n");
  fs::create_symlink("../images/Disk.img", tree_.path("mnt/e"));
  // The image is told by its name in its directory (through the drive's link too).
  struct stat images {};
  ASSERT_EQ(::stat(host("images").c_str(), &images), 0);
  const struct {
    std::string dos;
    int partition;
    std::vector<std::string> inside;
  } cases[] = {
      {tail_root() + "\\IMAGES\\DISK.IMG\\AUTOEXEC.BAT", 0, {"AUTOEXEC.BAT"}},
      {tail_root() + "\\images\\disk.img:2\\FDOS\\config.sys", 2, {"FDOS", "config.sys"}},
      {"E:\\FDOS\\CONFIG.SYS", 0, {"FDOS", "CONFIG.SYS"}},
      {"E:", 0, {}},
  };
  const auto fs = posix_file_system();  // it owns the image's descriptor in each place
  for (const auto& c : cases) {
    const HostPlace place = resolve(*fs, c.dos, drives_);
    ASSERT_TRUE(place.volume) << c.dos;
    EXPECT_EQ(place.volume->name, "Disk.img") << c.dos;
    EXPECT_EQ(place.volume->directory_status.st_ino, images.st_ino) << c.dos;
    EXPECT_EQ(place.volume->partition, c.partition) << c.dos;
    EXPECT_EQ(place.volume->inside, c.inside) << c.dos;
  }
  EXPECT_TRUE(resolve(*fs, tail_root() + "\\IMAGES\\DESC.VMDK\\AUTOEXEC.BAT", drives_).volume);
  // An empty file, a partition of a directory, or a partition suffix on the last name: not a
  // volume.
  EXPECT_EQ(error_of(tail_root() + "\\IMAGES\\EMPTY.IMG\\AUTOEXEC.BAT", drives_), 76);
  EXPECT_EQ(error_of(tail_root() + "\\IMAGES:1\\AUTOEXEC.BAT", drives_), 76);
  EXPECT_FALSE(resolve(*posix_file_system(), tail_root() + "\\IMAGES\\DISK.IMG:1", drives_).volume);
}

TEST_F(DosPathTest, NamesDosRefusesAreBadFileNames) {
  const std::string bad[] = {"",
                             "D: \\autoexec.bat",
                             "C:\\ DOS\\X",
                             "C:\\DOS \\X",
                             "C:\\A*B",
                             "A?B",
                             "A\"B",
                             "A<B",
                             "A>B",
                             "A|B",
                             "A\tB",
                             "DIR\\A\x01",
                             "A\x7f"
                             "B",
                             "\x1b"};
  for (const std::string& path : bad) {
    EXPECT_EQ(error_of(path, drives_), 64) << path;
  }
  // The drive is looked at before the names.
  EXPECT_EQ(error_of("Q: \\autoexec.bat", drives_), 68);
}

TEST(DosName, ValidityRules) {
  EXPECT_TRUE(is_valid_dos_name("AUTOEXEC.BAT"));
  EXPECT_TRUE(is_valid_dos_name(".."));
  EXPECT_TRUE(is_valid_dos_name("A B"));
  EXPECT_TRUE(is_valid_dos_name("\x80\xe9"));
  EXPECT_TRUE(is_valid_dos_name("a:b"));
  EXPECT_FALSE(is_valid_dos_name(""));
  EXPECT_FALSE(is_valid_dos_name(" A"));
  EXPECT_FALSE(is_valid_dos_name("A "));
}

TEST_F(DosPathTest, LinksAreWalkedByTheirTextAndMissingDirectoriesAreNotFound) {
  fs::create_symlink("examples/dosroot", tree_.path("boot"));
  fs::create_symlink(tree_.path("mixed"), tree_.path("examples/up"));  // absolute
  fs::create_symlink("loop", tree_.path("loop"));
  tree_.write("file", "");
  const std::string root = tail_root();
  EXPECT_EQ(to_host_path(root + "\\BOOT\\AUTOEXEC.BAT", drives_),
            host("examples/dosroot/AUTOEXEC.BAT"));
  EXPECT_EQ(to_host_path(root + "\\EXAMPLES\\UP\\config.SYS", drives_), host("mixed/config.SYS"));
  EXPECT_EQ(to_host_path(root + "\\BOOT\\..\\..\\FILE", drives_), host("file"));
  const struct {
    std::string dos;
    int error;
  } cases[] = {
      {"\\NODIR\\FILE.TXT", 76},
      {"\\FILE\\AUTOEXEC.BAT", 76},  // a file where a directory should be
      {"\\LOOP\\AUTOEXEC.BAT", 76},
      {"\\LOOP", 76},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(root + c.dos, drives_), c.error) << c.dos;
  const auto host_fs = posix_file_system();
  EXPECT_FALSE(resolve(*host_fs, root + "\\EXAMPLES\\NEW.TXT", drives_).exists);
  EXPECT_TRUE(resolve(*host_fs, root + "\\BOOT\\config.sys", drives_).exists);
}

// The lookups go through the file seam, so their failures can be made to happen.
TEST_F(DosPathTest, InjectedLookupFaultsDecideBetweenMissingFileAndMissingPath) {
  using testing::FaultyFileSystem;
  const std::string root = tree_.root().string();  // spelled exactly: no listing on the way
  struct Case {
    const char* what;
    FaultyFileSystem::Fault fault;
    std::string dos;
    int error;             // 0: resolves
    std::string expected;  // then to this place, relative to the tree
    bool exists;
  };
  const Case cases[] = {
      {"missing directory",
       {FaultyFileSystem::Call::kLookup, ENOENT, "dosroot", 0},
       "\\examples\\dosroot\\config.sys",
       76,
       "",
       false},
      {"missing last name",
       {FaultyFileSystem::Call::kLookup, ENOENT, "config.sys", 0},
       "\\examples\\dosroot\\config.sys",
       0,
       "examples/dosroot/CONFIG.SYS",
       false},
      // The exact name fails, so the directory is listed: the first spelling in byte order.
      {"listed spelling",
       {FaultyFileSystem::Call::kLookup, ENOENT, "config.SYS", 0},
       "\\mixed\\config.SYS",
       0,
       "mixed/CONFIG.sys",
       true},
      {"listing fails",
       {FaultyFileSystem::Call::kList, EIO, "", 0},
       "\\examples\\dosroot\\CONFIG.SYS",
       57,
       "",
       false},
      {"listing refused",
       {FaultyFileSystem::Call::kList, EACCES, "", 0},
       "\\examples\\dosroot\\CONFIG.SYS",
       0,
       "examples/dosroot/CONFIG.SYS",
       false},
      {"search refused",
       {FaultyFileSystem::Call::kLookup, EACCES, "dosroot", 0},
       "\\examples\\dosroot\\CONFIG.SYS",
       75,
       "",
       false},
      {"no medium",
       {FaultyFileSystem::Call::kLookup, ENOMEDIUM, "examples", 0},
       "\\examples\\dosroot\\CONFIG.SYS",
       71,
       "",
       false},
  };
  for (const Case& c : cases) {
    FaultyFileSystem faulty(&c.fault);
    EXPECT_EQ(error_of(root + c.dos, drives_, faulty), c.error) << c.what;
    if (c.error != 0) continue;
    const HostPlace place = resolve(faulty, root + c.dos, drives_);
    EXPECT_EQ(where(place), host(c.expected)) << c.what;
    EXPECT_EQ(place.exists, c.exists) << c.what;
  }
}

}  // namespace
}  // namespace bootduet::dos
