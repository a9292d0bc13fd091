// A machine's own file as the drive: the program, given a VirtualBox, VMware, libvirt, 86Box,
// DOSBox or Bochs machine file, edits the two files on the disk (or in the folder) that machine
// boots from, and qemu-img, mtools and fsck.fat judge what it wrote there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disk/container/testing/container_test_images.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"
#include "tests/machine_file_texts.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;
namespace images = disk::container::testing;
namespace texts = machine_texts;

struct MachineCase {
  const char* name;
  const char* argument;  // as a user types it
  // Builds the machine's folder in the tree.
  void (*make)(const ScratchDir& tree);
  const char* disk;    // the disk the machine boots from; a folder when `format` is "folder"
  const char* format;  // for qemu-img
  int partition = 0;   // C:'s partition on the disk, 0 for a disk without a table
  const char* untouched = nullptr;  // another disk of the machine, which must stay as it was
};

std::string tag_of(const MachineCase& c) {
  if (std::string(c.format) == "folder") return "drive c";
  return c.partition == 0 ? "superfloppy" : "partition " + std::to_string(c.partition);
}

void convert(const std::string& raw, const ScratchDir& tree, const std::string& disk,
             const std::string& format) {
  std::filesystem::create_directories(tree.path(disk).parent_path());
  shell("qemu-img convert -f raw -O " + format + " '" + raw + "' '" + tree.path(disk).string() +
        "'");
}

// A superfloppy, and a disk with partitions, converted to `format` at `disk` in the tree.
void superfloppy_as(const ScratchDir& tree, const std::string& disk, const std::string& format) {
  make_superfloppy(tree.path("volume.raw").string());
  convert(tree.path("volume.raw").string(), tree, disk, format);
}

void partitioned_as(const ScratchDir& tree, const std::string& disk, const std::string& format) {
  make_partitioned_disk(tree.path("partitioned.raw").string());
  convert(tree.path("partitioned.raw").string(), tree, disk, format);
}

const MachineCase kMachines[] = {
    {"vbox", "VirtualBox VMs/DOS/DOS.vbox",
     [](const ScratchDir& tree) {
       superfloppy_as(tree, "VirtualBox VMs/DOS/DOS.vdi", "vdi");
       tree.write("VirtualBox VMs/DOS/DOS.vbox", texts::vbox("DOS.vdi"));
     },
     "VirtualBox VMs/DOS/DOS.vdi", "vdi"},
    // qemu-img create makes VMware's monolithicSparse disk; the volume is then written into it.
    {"vmx", "vmware/dos/dos.vmx",
     [](const ScratchDir& tree) {
       const std::string raw = tree.path("volume.raw").string();
       make_superfloppy(raw);
       tree.make_directory("vmware/dos");
       const std::string disk = tree.path("vmware/dos/dos.vmdk").string();
       shell("qemu-img create -q -f vmdk " + disk + " 16M");
       shell("qemu-img convert -n -f raw -O vmdk " + raw + " " + disk);
       tree.write("vmware/dos/dos.vmx", texts::vmx("dos.vmdk"));
     },
     "vmware/dos/dos.vmdk", "vmdk"},
    {"libvirt", "dos.xml",
     [](const ScratchDir& tree) {
       superfloppy_as(tree, "images/data.qcow2", "qcow2");
       partitioned_as(tree, "images/dos.qcow2", "qcow2");
       tree.write("dos.xml", texts::libvirt_domain("images/data.qcow2", "images/dos.qcow2"));
     },
     "images/dos.qcow2", "qcow2", 2, "images/data.qcow2"},
    {"86box", "86box/86box.cfg",
     [](const ScratchDir& tree) {
       superfloppy_as(tree, "86box/disks/dos.img", "raw");
       tree.write("86box/86box.cfg", texts::config_86box("disks/dos.img"));
     },
     "86box/disks/dos.img", "raw"},
    {"dosbox_mount", "dosbox/dosbox-0.74-3.conf",
     [](const ScratchDir& tree) {
       tree.write("dosbox/drive c/AUTOEXEC.BAT", "@ECHO OFF\r\nREM drive c\r\n");
       tree.write("dosbox/drive c/CONFIG.SYS", "FILES=40\r\nREM drive c\r\n");
       tree.write("dosbox/dosbox-0.74-3.conf", texts::dosbox("mount c \"drive c\""));
     },
     "dosbox/drive c", "folder"},
    {"dosbox_x_imgmount", "dosbox-x/dosbox-x.conf",
     [](const ScratchDir& tree) {
       partitioned_as(tree, "dosbox-x/hdd.img", "raw");
       tree.write("dosbox-x/dosbox-x.conf", texts::dosbox("imgmount c hdd.img -t hdd -fs fat"));
     },
     "dosbox-x/hdd.img", "raw", 2},
    {"bochsrc", "bochs/bochsrc",
     [](const ScratchDir& tree) {
       superfloppy_as(tree, "bochs/c.img", "raw");
       tree.write("bochs/bochsrc", texts::bochsrc("c.img"));
     },
     "bochs/c.img", "raw"},
};

class MachineEditing : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineEditing, EditsTheFilesOnTheDiskTheMachineBootsFrom) {
  const MachineCase& c = GetParam();
  ScratchDir tree;
  c.make(tree);
  const std::string untouched =
      c.untouched == nullptr ? "" : images::file_bytes(tree.path(c.untouched).string());
  const std::string tag = "REM " + tag_of(c);

  TmuxSession session(bootduet_launch(tree, {c.argument}));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_TRUE(session.wait_until(
      [&](const Screen& s) { return s.text(2, 4, static_cast<int>(tag.size())) == tag; }, 5s,
      "the text"));
  session.send_text("REM A");
  session.send_keys({"Enter"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 5) == "REM A"; }, 5s,
                                 "the edit"));
  ASSERT_TRUE(save_and_exit(session));

  const std::string autoexec = "REM A\r\n@ECHO OFF\r\n" + tag + "\r\n\r\n";
  const std::string config = "FILES=40\r\n" + tag + "\r\n\r\n";
  const std::string disk = tree.path(c.disk).string();
  if (std::string(c.format) == "folder") {
    EXPECT_EQ(escape_bytes(*tree.read(std::string(c.disk) + "/AUTOEXEC.BAT")),
              escape_bytes(autoexec));
    EXPECT_EQ(escape_bytes(*tree.read(std::string(c.disk) + "/CONFIG.SYS")), escape_bytes(config));
    return;
  }
  if (std::string(c.format) != "raw") shell("qemu-img check -q '" + disk + "'");
  const std::string raw = tree.path("saved.raw").string();
  shell("qemu-img convert -f " + std::string(c.format) + " -O raw '" + disk + "' " + raw);
  const std::string volume = c.partition == 0 ? raw : partition_image(raw, c.partition);
  EXPECT_EQ(escape_bytes(mtype(volume, "AUTOEXEC.BAT")), escape_bytes(autoexec));
  EXPECT_EQ(escape_bytes(mtype(volume, "CONFIG.SYS")), escape_bytes(config));
  EXPECT_TRUE(volume_clean(volume));
  if (c.untouched != nullptr) {
    EXPECT_TRUE(images::file_bytes(tree.path(c.untouched).string()) == untouched);
  }
}

INSTANTIATE_TEST_SUITE_P(Emulators, MachineEditing, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineLoad, AMachineFileWhoseDiskIsMissingGivesTheLoadMessage) {
  ScratchDir tree;
  tree.write("DOS/DOS.vbox", machine_texts::vbox("DOS.vdi"));
  TmuxSession session(bootduet_launch(tree, {"dos/dos.vbox"}));
  EXPECT_TRUE(wait_for_load_error(session));
}

}  // namespace
}  // namespace bootduet::e2e
