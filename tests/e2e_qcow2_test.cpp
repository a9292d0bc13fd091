// qcow2 images in the real program: those that cannot be written safely show the load message
// and keep every byte; those of subclusters or an external data file are edited, and qemu-img,
// mtools and fsck.fat judge what the save wrote. A data file the image names outside its folder
// is never opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/qcow2_test_layout.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Qcow2Load, DirtyCorruptEncryptedOrNewerImagesShowTheLoadMessage) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  struct Case {
    const char* name;
    std::streamoff offset;  // of a byte of the incompatible features (72 to 79) to set bits in
    char bits;
  };
  for (const Case& c : {Case{"dirty.qcow2", 79, 0x01}, Case{"corrupt.qcow2", 79, 0x02},
                        Case{"newer.qcow2", 76, 0x01}, Case{"encrypted.qcow2", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string image = tree.path(c.name).string();
    if (c.offset == 0) {
      shell(
          "qemu-img create -f qcow2 --object secret,id=key,data=dos -o "
          "encrypt.format=aes,encrypt.key-secret=key " +
          image + " 1440K");
    } else {
      shell("qemu-img convert -f raw -O qcow2 " + raw + " " + image);
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(c.offset);
      const char byte = static_cast<char>(file.get());
      file.seekp(c.offset);
      file.put(static_cast<char>(byte | c.bits));
    }
    const std::string before = bytes_of(image);
    TmuxSession session(bootduet_launch(tree, {c.name}));
    EXPECT_TRUE(wait_for_load_error(session));
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
  }
}

// A cluster the first FAT is in counted 0: the save's first new cluster would have been that one,
// its content written over the FAT before the damage showed. The save is refused before any byte
// changes.
TEST(Qcow2Save, AClusterInUseCountedZeroIsADeviceErrorBeforeAnyWrite) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  const std::string image = tree.path("disk.qcow2").string();
  shell("qemu-img convert -f raw -O qcow2 -o cluster_size=512 " + raw + " " + image);
  std::string bytes = bytes_of(image);
  const disk::container::testing::Qcow2TestLayout at(bytes);
  at.set_count(bytes, at.host_cluster(bytes, 1), 0);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  TmuxSession session(bootduet_launch(tree, {"disk.qcow2"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Device I/O error"));
  EXPECT_TRUE(bytes_of(image) == bytes) << "the image changed";
}

struct Made {
  const char* name;
  // Shell commands in the tree, which holds the volume as volume.raw; they make disk.qcow2.
  const char* commands;
  const char* data_file = nullptr;  // the data file's name, when the image has one
};

class Qcow2Features : public ::testing::TestWithParam<Made> {};

TEST_P(Qcow2Features, AreEditedAndQemuImgChecksAndReadsTheSave) {
  const Made& m = GetParam();
  ScratchDir tree;
  make_superfloppy(tree.path("volume.raw").string());
  const std::string in = "cd " + tree.root().string() + " && ";
  shell(in + m.commands);
  const std::string base_before = tree.read("base.qcow2").value_or("");
  {
    TmuxSession session(bootduet_launch(tree, {"disk.qcow2"}));
    ASSERT_TRUE(wait_for_editor(session));
    EXPECT_TRUE(session.wait_until(
        [](const Screen& s) { return s.text(2, 4, 15) == "REM superfloppy"; }, 5s, "the text"));
    session.send_text("REM A");
    session.send_keys({"Enter"});
    ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 5) == "REM A"; }, 5s,
                                   "the edit"));
    ASSERT_TRUE(save_and_exit(session));
  }
  const std::string check = shell(in + "qemu-img check disk.qcow2 2>&1 || true");
  EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
  EXPECT_EQ(check.find("leaked"), std::string::npos) << check;
  EXPECT_TRUE(tree.read("base.qcow2").value_or("") == base_before) << "the base changed";
  const std::string raw = tree.path("after.raw").string();
  shell(in + "qemu-img convert -O raw disk.qcow2 after.raw");
  EXPECT_EQ(escape_bytes(mtype(raw, "AUTOEXEC.BAT")),
            escape_bytes("REM A\r\n@ECHO OFF\r\nREM superfloppy\r\n\r\n"));
  EXPECT_EQ(escape_bytes(mtype(raw, "CONFIG.SYS")),
            escape_bytes("FILES=40\r\nREM superfloppy\r\n\r\n"));
  EXPECT_TRUE(volume_clean(raw));
}

INSTANTIATE_TEST_SUITE_P(
    Made, Qcow2Features,
    ::testing::Values(
        Made{"ExtendedL2",
             "qemu-img convert -q -f raw -O qcow2 -o extended_l2=on,cluster_size=64k volume.raw "
             "disk.qcow2"},
        Made{"ExtendedL2OverABackingFile",
             "qemu-img convert -q -f raw -O qcow2 volume.raw base.qcow2 && qemu-img create -q -f "
             "qcow2 -o extended_l2=on,cluster_size=64k -F qcow2 -b base.qcow2 disk.qcow2"},
        Made{"RawDataFile",
             "qemu-img convert -q -f raw -O qcow2 -o data_file=disk.data,data_file_raw=on "
             "volume.raw disk.qcow2",
             "disk.data"},
        Made{"DataFile",
             "qemu-img convert -q -f raw -O qcow2 -o data_file=disk.data volume.raw disk.qcow2",
             "disk.data"},
        Made{"DataFileOfExtendedL2Entries",
             "qemu-img convert -q -f raw -O qcow2 -o "
             "data_file=disk.data,extended_l2=on,cluster_size=64k volume.raw disk.qcow2",
             "disk.data"}),
    [](const auto& info) { return std::string(info.param.name); });

// The data file is written by every save, so it must lie in the image's folder or below it,
// reached without a link: one named outside, absolutely or through a link shows the load message,
// and a link put in its place after the load makes the save fail. The file outside keeps every
// byte.
TEST(Qcow2DataFile, ADataFileOutsideTheImagesFolderIsNeverWritten) {
  ScratchDir tree;
  make_superfloppy(tree.path("volume.raw").string());
  tree.make_directory("vm");
  const std::string victim = tree.path("outside.data").string();
  const std::string in_vm = "cd " + tree.path("vm").string() + " && ";
  shell(in_vm +
        "qemu-img convert -q -f raw -O qcow2 -o data_file=../outside.data ../volume.raw "
        "outside.qcow2");
  shell(in_vm + "cp outside.qcow2 absolute.qcow2 && qemu-img amend -o data_file=" + victim +
        " absolute.qcow2");
  shell(in_vm +
        "ln -s ../outside.data link.data && cp outside.qcow2 link.qcow2 && "
        "qemu-img amend -o data_file=link.data link.qcow2");
  const std::string before = disk::container::testing::file_bytes(victim);
  ASSERT_FALSE(before.empty());
  for (const char* image : {"vm/outside.qcow2", "vm/absolute.qcow2", "vm/link.qcow2"}) {
    SCOPED_TRACE(image);
    TmuxSession session(bootduet_launch(tree, {image}));
    EXPECT_TRUE(wait_for_load_error(session));
  }
  shell(in_vm +
        "cp ../outside.data disk.data && cp outside.qcow2 disk.qcow2 && "
        "qemu-img amend -o data_file=disk.data disk.qcow2");
  TmuxSession session(bootduet_launch(tree, {"vm/disk.qcow2"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  ASSERT_TRUE(session.wait_for_text("X@ECHO OFF"));
  std::filesystem::remove(tree.path("vm/disk.data"));
  std::filesystem::create_symlink("../outside.data", tree.path("vm/disk.data"));
  EXPECT_TRUE(save_ends_with_report(session, "Disk-media error"));
  EXPECT_TRUE(disk::container::testing::file_bytes(victim) == before) << "the victim changed";
}

}  // namespace
}  // namespace bootduet::e2e
