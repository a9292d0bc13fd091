#include "dos/dos_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "errors/run_time_error.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

int error_of(std::string_view dos_path, const DriveMap& drives) {
  try {
    to_host_path(dos_path, drives);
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
      {"/nodir/file.txt", "nodir/file.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_host_path(tail_root() + c.dos, drives_), host(c.expected)) << c.dos;
  }
}

TEST_F(DosPathTest, DriveCIsTheHostRootWithTheWorkingDirectoryAsItsCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(tree_.root());
  EXPECT_EQ(to_host_path("EXAMPLES\\DOSROOT\\AUTOEXEC.BAT", drives_),
            "examples/dosroot/AUTOEXEC.BAT");
  EXPECT_EQ(to_host_path("c:examples\\dosroot", drives_), "examples/dosroot");
  EXPECT_EQ(to_host_path("C:", drives_), ".");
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

TEST_F(DosPathTest, NamesDosRefusesAreBadFileNames) {
  const std::string bad[] = {"", "D: \\autoexec.bat",
                             // A prefix that ends in a separator doubles the one before the name.
                             "D:\\\\config.sys", "C:\\DOS\\\\X", "EXAMPLES//DOSROOT", "C:\\ DOS\\X",
                             "C:\\DOS \\X", "C:\\A*B", "A?B", "A\"B", "A<B", "A>B", "A|B", "A\tB",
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

TEST_F(DosPathTest, ParentDirectoryTellsFileFromPathNotFound) {
  EXPECT_TRUE(parent_directory_exists(host("examples/missing")));
  EXPECT_FALSE(parent_directory_exists(host("nodir/missing")));
  EXPECT_FALSE(parent_directory_exists(host("examples/dosroot/AUTOEXEC.BAT/x")));
  EXPECT_TRUE(parent_directory_exists("/x"));
  EXPECT_TRUE(parent_directory_exists("relative"));
}

}  // namespace
}  // namespace bootduet::dos
