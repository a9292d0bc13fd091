// Machine files through the file layer, as the load and the save walk them: which file of the
// machine is opened, what the machine file may lead to, and the reasons a user reads when it
// leads nowhere. Each disk is a real FAT image made by dosfstools and judged by mtools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "disk/fat/testing/fat_test_images.h"
#include "dos/testing/file_round_trip.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/machine_file_texts.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

using namespace disk::fat::testing;
using test_support::ScratchDir;
namespace texts = machine_texts;

std::string load(const std::string& path) {
  return testing::load_lines(path);
}

using test_support::refusal_of;

// A FAT12 floppy at `relative` in the tree whose two files say `tag`.
void floppy(const ScratchDir& tree, const std::string& relative, const std::string& tag) {
  const std::string image = tree.path(relative).string();
  std::filesystem::create_directories(tree.path(relative).parent_path());
  shell("mkfs.fat -C -F 12 '" + image + "' 1440");
  put_file(image, "AUTOEXEC.BAT", "REM " + tag + "\r\n");
  put_file(image, "CONFIG.SYS", "REM " + tag + "\r\n");
}

TEST(MachineFiles, ASnapshottedVirtualBoxMachineOpensTheCurrentStatesDiskNotTheBase) {
  ScratchDir tree;
  // The current state's disk is a differencing child in Snapshots/; a plain image stands in for
  // it here, so the test tells which of the two files the load opened.
  const std::string child = "Snapshots/{d3b1a6c2-1f2e-4b7a-8c9d-7e6f5a4b3c21}.vdi";
  floppy(tree, "DOS VM/DOS.vdi", "base");
  floppy(tree, "DOS VM/" + child, "current");
  tree.write("DOS VM/DOS.vbox", texts::vbox("DOS.vdi", child));
  const std::string base_before = *tree.read("DOS VM/DOS.vdi");
  const std::string root = tree.path("DOS VM/dos.vbox").string();
  EXPECT_EQ(load(root + "\\AUTOEXEC.BAT"), "REM current\r\n");
  testing::save_bytes(root + "\\AUTOEXEC.BAT", "REM saved\r\n");
  EXPECT_EQ(mtype(tree.path("DOS VM/" + child).string(), "AUTOEXEC.BAT"), "REM saved\r\n");
  EXPECT_TRUE(*tree.read("DOS VM/DOS.vdi") == base_before);
  EXPECT_TRUE(volume_clean(tree.path("DOS VM/" + child).string()));
}

TEST(MachineFiles, APartitionNumberAfterTheMachineFilePicksThatPartitionOfItsDisk) {
  ScratchDir tree;
  make_partitioned_disk(tree.path("disk.img").string());
  tree.write("bochsrc", texts::bochsrc("disk.img"));
  EXPECT_EQ(load(tree.path("BOCHSRC").string() + "\\AUTOEXEC.BAT"),
            "@ECHO OFF\r\nREM partition 2\r\n");
  EXPECT_EQ(load(tree.path("BOCHSRC:5").string() + "\\AUTOEXEC.BAT"),
            "@ECHO OFF\r\nREM partition 5\r\n");
}

TEST(MachineFiles, ADosboxFolderInHomeIsFoundThere) {
  ScratchDir tree;
  tree.write("home/dos/AUTOEXEC.BAT", "REM home\r\n");
  tree.write("dosbox.conf", texts::dosbox("mount c ~/dos"));
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home == nullptr ? "" : old_home;
  setenv("HOME", tree.path("home").c_str(), 1);
  const std::string text = load(tree.path("DOSBOX.CONF").string() + "\\AUTOEXEC.BAT");
  if (old_home == nullptr) {
    unsetenv("HOME");
  } else {
    setenv("HOME", saved.c_str(), 1);
  }
  EXPECT_EQ(text, "REM home\r\n");
}

// What a machine file leads to is refused, with a reason that names the machine file, when it
// is not what the machine file says it is.
struct Refusal {
  const char* title;
  const char* machine;  // the machine file's name in the tree
  std::string text;
  int number;
  const char* reason;  // the reason's beginning
};

class MachineFileRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(MachineFileRefusals, GiveTheLoadMessageWithAReason) {
  const Refusal& r = GetParam();
  ScratchDir tree;
  floppy(tree, "floppy.img", "floppy");
  tree.make_directory("folder");
  tree.write("other.vmx", texts::vmx("floppy.img"));
  tree.write(r.machine, r.text);
  const std::string before = *tree.read("floppy.img");
  const test_support::Refusal e =
      refusal_of([&] { load(tree.path(r.machine).string() + "\\AUTOEXEC.BAT"); });
  EXPECT_EQ(e.number, r.number);
  EXPECT_TRUE(e.reason.starts_with(r.reason)) << e.reason;
  EXPECT_TRUE(*tree.read("floppy.img") == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFileRefusals,
    ::testing::Values(
        Refusal{"DiskMissing", "DOS.vbox", texts::vbox("DOS.vdi"), err::kPathNotFound,
                "DOS.vbox: the disk it names, DOS.vdi, cannot be opened (Path not found)"},
        Refusal{"AnotherMachineFile", "dos.vmx", texts::vmx("other.vmx"), err::kDiskMediaError,
                "dos.vmx: the disk it names, other.vmx, is another machine file"},
        Refusal{"AFolderForADisk", "86box.cfg", texts::config_86box("folder"), err::kDiskMediaError,
                "86box.cfg: the disk it names, folder, is a folder"},
        Refusal{"AFileForAFolder", "dosbox.conf", texts::dosbox("mount c floppy.img"),
                err::kPathNotFound, "dosbox.conf: the folder it names, floppy.img, is no folder"},
        Refusal{"APlaceInsideAnImage", "bochsrc", texts::bochsrc("floppy.img/sub"),
                err::kPathNotFound, "bochsrc: the disk it names, floppy.img/sub, cannot be"},
        Refusal{"NoDiskAttached", "dos.vmx", ".encoding = \"UTF-8\"\nconfig.version = \"8\"\n",
                err::kDiskMediaError, "dos.vmx: no disk is present"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(MachineFiles, ASaveRefusesAMachineFileThatNamesAnotherDiskSinceTheLoad) {
  ScratchDir tree;
  floppy(tree, "one.img", "one");
  floppy(tree, "two.img", "two");
  tree.write("86box.cfg", texts::config_86box("one.img"));
  const std::string root = tree.path("86box.cfg").string();
  Files files;
  const int in = files.open_input(root + "\\AUTOEXEC.BAT");
  files.close_all();
  (void)in;
  tree.write("86box.cfg", texts::config_86box("two.img"));
  const std::string two_before = *tree.read("two.img");
  EXPECT_EQ(refusal_of([&] { files.open_output(root + "\\AUTOEXEC.BAT"); }).number,
            err::kPathFileAccessError);
  EXPECT_TRUE(*tree.read("two.img") == two_before);
}

// Root opening another user's machine file is led only to what that user owns: neither an
// absolute name nor a link in the user's folder reaches root's own disk.
TEST(MachineFiles, RootIsLedByAUsersMachineFileOnlyToThatUsersDisks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a machine file of another user";
  constexpr uid_t kUser = 65534;
  ScratchDir tree;
  floppy(tree, "root/secret.img", "root's");
  floppy(tree, "user/own.img", "user's");
  ASSERT_EQ(::chown(tree.path("user").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(tree.path("user/own.img").c_str(), kUser, kUser), 0);
  std::filesystem::create_symlink(tree.path("root/secret.img"), tree.path("user/link.img"));
  const std::string before = *tree.read("root/secret.img");
  for (const std::string& named : {tree.path("root/secret.img").string(), std::string("link.img"),
                                   std::string("../root/secret.img")}) {
    SCOPED_TRACE(named);
    tree.write("user/bochsrc", texts::bochsrc(named));
    ASSERT_EQ(::chown(tree.path("user/bochsrc").c_str(), kUser, kUser), 0);
    const std::string root = tree.path("user/bochsrc").string();
    const test_support::Refusal e = refusal_of([&] { load(root + "\\AUTOEXEC.BAT"); });
    EXPECT_EQ(e.number, err::kPathFileAccessError);
    EXPECT_TRUE(
        e.reason.starts_with("bochsrc: the disk it names, " + named + ", belongs to another user"))
        << e.reason;
    EXPECT_EQ(refusal_of([&] { testing::save_bytes(root + "\\AUTOEXEC.BAT", "X\r\n"); }).number,
              err::kPathFileAccessError);
  }
  EXPECT_TRUE(*tree.read("root/secret.img") == before);
  tree.write("user/bochsrc", texts::bochsrc("own.img"));
  ASSERT_EQ(::chown(tree.path("user/bochsrc").c_str(), kUser, kUser), 0);
  EXPECT_EQ(load(tree.path("user/bochsrc").string() + "\\AUTOEXEC.BAT"), "REM user's\r\n");
}

}  // namespace
}  // namespace bootduet::dos
