// Emulator disk images as they lie: the program loads and saves the two files inside the FAT
// volume of a dynamic or differencing VHD, a VDI or a VMDK, and qemu-img, mtools and fsck.fat
// judge what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/vdi_test_layout.h"
#include "disk/container/vdi_parent.h"
#include "disk/fat/testing/fat_test_images.h"
#include "host/byte_order.h"
#include "tests/bootduet_run.h"
#include "tests/superfloppy_editing.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;
namespace images = disk::container::testing;

struct Container {
  const char* name;
  const char* convert;  // qemu-img convert's options from raw; empty: our own dynamic VHD
  std::uint32_t vhd_block = 0;
  bool checkable = false;
  // qemu-img create's options instead: the empty image then takes the volume through our own
  // writes, sector by sector where it is not zero.
  const char* create = nullptr;
};

class ContainerEditing : public ::testing::TestWithParam<Container> {};

TEST_P(ContainerEditing, LoadsEditsAndSavesWhatQemuImgReadsBack) {
  const Container& c = GetParam();
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  const std::string image = tree.path("disk.img").string();
  make_superfloppy(raw);
  if (c.vhd_block != 0) {
    images::make_dynamic_vhd(image, images::file_bytes(raw), c.vhd_block);
  } else if (c.create != nullptr) {
    const std::string volume = images::file_bytes(raw);
    shell(std::string("qemu-img create -q ") + c.create + " " + image + " " +
          std::to_string(volume.size()));
    write_volume_into(image, volume);
  } else {
    shell(std::string("qemu-img convert -f raw ") + c.convert + " " + raw + " " + image);
  }
  edit_and_save(tree, "disk.img");
  if (c.checkable) shell("qemu-img check " + image);
  shell("qemu-img convert -O raw " + image + " " + raw);
  expect_saved(raw);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ContainerEditing,
    ::testing::Values(
        Container{"vhd", "-O vpc"}, Container{"vhd_512k_blocks", "", 512 * 1024},
        Container{"vhd_4k_blocks", "", 4096}, Container{"vdi", "-O vdi", 0, true},
        Container{"vdi_static", "-O vdi -o static=on", 0, true},
        Container{"vdi_created", "", 0, true, "-f vdi"},
        Container{"vdi_created_static", "", 0, true, "-f vdi -o static=on"},
        Container{"vhd_created", "", 0, false, "-f vpc -o subformat=dynamic"},
        Container{"vmdk_sparse", "-O vmdk", 0, true},
        Container{"vmdk_flat", "-O vmdk -o subformat=monolithicFlat", 0, true},
        Container{"vmdk_2gb_sparse", "-O vmdk -o subformat=twoGbMaxExtentSparse", 0, true},
        Container{"vmdk_2gb_flat", "-O vmdk -o subformat=twoGbMaxExtentFlat", 0, true},
        // Descriptors as qemu-img create writes them, as VMware does: a few hundred bytes.
        Container{"vmdk_flat_created", "", 0, true, "-f vmdk -o subformat=monolithicFlat"},
        Container{"vmdk_2gb_flat_created", "", 0, true, "-f vmdk -o subformat=twoGbMaxExtentFlat"},
        Container{"vmdk_2gb_sparse_created", "", 0, true,
                  "-f vmdk -o subformat=twoGbMaxExtentSparse"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerEditing, ADifferencingVhdTakesTheSaveAndItsParentStaysAsItWas) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string parent = tree.path("base.vhd").string();
  images::make_dynamic_vhd(parent, images::file_bytes(raw), 2 * 1024 * 1024);
  const std::string before = images::file_bytes(parent);
  images::ParentLink link{images::vhd_identity(parent), ".\\base.vhd", "", "", ""};
  const std::string child = tree.path("snapshot.vhd").string();
  images::make_differencing_vhd(child, std::filesystem::file_size(raw), 2 * 1024 * 1024, link, {});
  edit_and_save(tree, "snapshot.vhd");
  EXPECT_TRUE(images::file_bytes(parent) == before);
  test_support::write_bytes(raw, images::read_all(*images::open_image(child, false)));
  expect_saved(raw);
}

// A VirtualBox machine with a snapshot: the current disk is a differencing VDI in Snapshots/,
// its parent the base VDI the machine's media registry names. Named as the snapshot's file, or
// as the machine, it is the snapshot that takes the save.
class VirtualBoxSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(VirtualBoxSnapshot, TakesTheSaveAndItsBaseStaysAsItWas) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string base = tree.path("VM/VM.vdi").string();
  std::filesystem::create_directories(tree.path("VM/Snapshots"));
  shell("qemu-img convert -f raw -O vdi " + raw + " " + base);
  const std::string before = images::file_bytes(base);
  const std::string child_uuid = images::test_uuid(42);
  const std::string child_text = disk::container::vdi_uuid_text(child_uuid);
  const std::string child_name = "VM/Snapshots/{" + child_text + "}.vdi";
  tree.write(child_name, images::differencing_vdi(images::vdi_facts(before), child_uuid, {}));
  tree.write("VM/VM.vbox",
             images::vbox_machine(disk::container::vdi_uuid_text(images::vdi_facts(before).uuid),
                                  "VM.vdi", child_text, "Snapshots/{" + child_text + "}.vdi"));
  const std::string vbox_before = images::file_bytes(tree.path("VM/VM.vbox").string());
  edit_and_save(tree, std::string(GetParam()) == "machine" ? "VM/VM.vbox" : child_name);
  EXPECT_TRUE(images::file_bytes(base) == before);
  EXPECT_TRUE(images::file_bytes(tree.path("VM/VM.vbox").string()) == vbox_before);
  test_support::write_bytes(
      raw, images::read_all(*images::open_image(tree.path(child_name).string(), false)));
  expect_saved(raw);
}

INSTANTIATE_TEST_SUITE_P(Named, VirtualBoxSnapshot, ::testing::Values("disk", "machine"),
                         [](const auto& info) { return std::string(info.param); });

// A VMware machine with a snapshot: the current disk is a delta VMDK over the base, and the
// machine's .vmx names the delta.
class VmwareSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(VmwareSnapshot, TakesTheSaveAndItsBaseStaysAsItWas) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string dir = tree.root().string();
  shell("cd " + dir + " && qemu-img convert -f raw -O vmdk volume.raw disk.vmdk && " +
        "qemu-img create -q -f vmdk -b disk.vmdk -F vmdk disk-000001.vmdk");
  tree.write("DOS.vmx",
             ".encoding = \"UTF-8\"\r\nconfig.version = \"8\"\r\nide0:0.present = \"TRUE\"\r\n"
             "ide0:0.fileName = \"disk-000001.vmdk\"\r\n");
  const std::string before = images::file_bytes(tree.path("disk.vmdk").string());
  edit_and_save(tree, std::string(GetParam()) == "machine" ? "DOS.vmx" : "disk-000001.vmdk");
  EXPECT_TRUE(images::file_bytes(tree.path("disk.vmdk").string()) == before);
  const std::string child = tree.path("disk-000001.vmdk").string();
  shell("qemu-img check " + child);
  shell("qemu-img convert -O raw " + child + " " + raw);
  expect_saved(raw);
}

INSTANTIATE_TEST_SUITE_P(Named, VmwareSnapshot, ::testing::Values("disk", "machine"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ContainerLoad, AStreamOptimizedVmdkLoadsAndItsSaveIsRefusedBeforeAnyWrite) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string image = tree.path("disk.vmdk").string();
  shell("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + raw + " " + image);
  const std::string before = images::file_bytes(image);
  TmuxSession session(bootduet_launch(tree, {"disk.vmdk"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Disk-media error"));
  EXPECT_TRUE(images::file_bytes(image) == before);
}

TEST(ContainerLoad, AVmdkOverAReadOnlyExtentLoadsAndItsSaveIsRefusedBeforeAnyWrite) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string before = images::file_bytes(raw);
  std::string descriptor =
      "# Disk DescriptorFile\r\nversion=1\r\nCID=12345678\r\nparentCID=ffffffff\r\n"
      "createType=\"monolithicFlat\"\r\n\r\nRDONLY " +
      std::to_string(before.size() / 512) + " FLAT \"volume.raw\" 0\r\n";
  tree.write("disk.vmdk", descriptor);  // CR LF and no padding, as a Windows host writes it
  TmuxSession session(bootduet_launch(tree, {"disk.vmdk"}));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_TRUE(session.wait_until(
      [](const Screen& s) { return s.text(2, 4, 15) == "REM superfloppy"; }, 5s, "the text"));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Disk-media error"));
  EXPECT_TRUE(images::file_bytes(raw) == before);
}

TEST(ContainerLoad, AMissingParentOrADamagedTableShowsTheLoadMessage) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  images::make_dynamic_vhd(tree.path("base.vhd").string(), images::file_bytes(raw), 1 << 20);
  images::ParentLink link{images::vhd_identity(tree.path("base.vhd").string()), ".\\gone.vhd", "",
                          "", ""};
  images::make_differencing_vhd(tree.path("orphan.vhd").string(), 16 << 20, 1 << 20, link, {});
  // Its one locator a Mac alias record naming the parent, but longer than the locator holds.
  link.relative.clear();
  link.alias = images::mac_alias_record("Macintosh HD", "base.vhd", "", "");
  host::store_be<std::uint16_t>(&link.alias[4], 0xFFFF);
  images::make_differencing_vhd(tree.path("bad_alias.vhd").string(), 16 << 20, 1 << 20, link, {});
  std::string broken = images::file_bytes(tree.path("base.vhd").string());
  broken[1536] = '\x7F';  // the first block far past the end
  tree.write("broken.vhd", broken);
  // A VDI whose header counts fewer blocks than its map names: a new block would be one in use.
  shell("qemu-img convert -f raw -O vdi " + raw + " " + tree.path("short_count.vdi").string());
  std::string vdi = images::file_bytes(tree.path("short_count.vdi").string());
  const std::uint32_t count = host::load_le(&vdi[0x184]);
  ASSERT_GE(count, 1u);
  host::store_le(&vdi[0x184], count - 1);
  tree.write("short_count.vdi", vdi);
  // Snapshots whose parents are gone: a differencing VDI and a delta VMDK.
  images::VdiHeaderFacts gone =
      images::vdi_facts(images::file_bytes(tree.path("short_count.vdi").string()));
  gone.uuid = images::test_uuid(7);
  tree.write("orphan.vdi", images::differencing_vdi(gone, images::test_uuid(8), {}));
  shell("cd " + tree.root().string() + " && qemu-img convert -f raw -O vmdk volume.raw gone.vmdk" +
        " && qemu-img create -q -f vmdk -b gone.vmdk -F vmdk orphan.vmdk && rm gone.vmdk");
  for (const char* argument : {"orphan.vhd", "bad_alias.vhd", "broken.vhd", "short_count.vdi",
                               "orphan.vdi", "orphan.vmdk"}) {
    SCOPED_TRACE(argument);
    TmuxSession session(bootduet_launch(tree, {argument}));
    EXPECT_TRUE(wait_for_load_error(session));
  }
}

// A flat VMDK as qemu-img makes one, its descriptor padded to a sector, in `tree`: disk.vmdk
// naming disk-flat.vmdk.
void make_flat_vmdk(const ScratchDir& tree) {
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  shell("qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat " + raw + " " +
        tree.path("disk.vmdk").string());
  std::string descriptor = images::file_bytes(tree.path("disk.vmdk").string());
  descriptor.resize(512, '\0');
  tree.write("disk.vmdk", descriptor);
}

// The image's owner points an extent at a file outside the image: root's load shows the load
// message, and a link swapped in after the load makes the save fail. Neither writes the file.
TEST(ContainerNamedFiles, AnExtentOutsideTheImageIsNeverWritten) {
  ScratchDir tree;
  make_flat_vmdk(tree);
  const std::string victim = tree.path("elsewhere/victim.bin").string();
  tree.write("elsewhere/victim.bin", images::file_bytes(tree.path("disk-flat.vmdk").string()));
  const std::string before = images::file_bytes(victim);
  {
    std::string descriptor = images::file_bytes(tree.path("disk.vmdk").string());
    const std::string named = "\"disk-flat.vmdk\"";
    descriptor.replace(descriptor.find(named), named.size(), "\"" + victim + "\"");
    descriptor.resize(512, '\0');
    tree.write("absolute.vmdk", descriptor);
    TmuxSession session(bootduet_launch(tree, {"absolute.vmdk"}));
    EXPECT_TRUE(wait_for_load_error(session));
  }
  TmuxSession session(bootduet_launch(tree, {"disk.vmdk"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  ASSERT_TRUE(session.wait_for_text("X@ECHO OFF"));
  std::filesystem::remove(tree.path("disk-flat.vmdk"));
  std::filesystem::create_symlink(victim, tree.path("disk-flat.vmdk"));
  EXPECT_TRUE(save_ends_with_report(session, "Disk-media error"));
  EXPECT_TRUE(images::file_bytes(victim) == before);
}

// The byte offsets of a VMDK sparse extent's grain table entry `grain`, in the primary copy and the
// redundant one.
std::pair<std::uint64_t, std::uint64_t> vmdk_entries(const std::string& b, std::uint32_t grain) {
  const auto entry = [&](std::size_t header_field) {
    const std::uint64_t directory = host::load_le<std::uint64_t>(&b[header_field]) * 512;
    const std::uint64_t table = host::load_le(&b[directory + 4 * (grain / 512)]);
    return table * 512 + 4 * (grain % 512);
  };
  return {entry(56), entry(48)};
}

TEST(ContainerSave, AVmdkGrainNamedTwiceRefusesTheSaveBeforeAnyWrite) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string image = tree.path("disk.vmdk").string();
  shell("qemu-img convert -f raw -O vmdk " + raw + " " + image);
  std::string bytes = images::file_bytes(image);
  // The free second grain is given the first's: the boot sector, FATs and root directory.
  const auto [first, first_copy] = vmdk_entries(bytes, 0);
  const auto [second, second_copy] = vmdk_entries(bytes, 1);
  bytes.replace(second, 4, bytes, first, 4);
  bytes.replace(second_copy, 4, bytes, first_copy, 4);
  tree.write("disk.vmdk", bytes);
  TmuxSession session(bootduet_launch(tree, {"disk.vmdk"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Device I/O error"));
  EXPECT_TRUE(images::file_bytes(image) == bytes);
  shell("qemu-img convert -O raw " + image + " " + raw);
  EXPECT_EQ(escape_bytes(mtype(raw, "CONFIG.SYS")),
            escape_bytes("FILES=40\r\nREM superfloppy\r\n"));
  EXPECT_TRUE(volume_clean(raw));
}

// A power cut between the writes of a new grain table's two directory entries leaves one copy
// without it: the image loads, reads the primary copy and the save mends the other.
TEST(ContainerSave, AVmdkWhoseRedundantDirectoryLacksATableLoadsAndSaves) {
  for (const bool two_gb_extents : {false, true}) {
    SCOPED_TRACE(two_gb_extents ? "twoGbMaxExtentSparse" : "monolithicSparse");
    ScratchDir tree;
    const std::string raw = tree.path("volume.raw").string();
    make_superfloppy(raw);
    const std::string image = tree.path("disk.vmdk").string();
    shell("qemu-img convert -f raw -O vmdk " +
          std::string(two_gb_extents ? "-o subformat=twoGbMaxExtentSparse " : "") + raw + " " +
          image);
    const std::string extent = two_gb_extents ? "disk-s001.vmdk" : "disk.vmdk";
    std::string bytes = images::file_bytes(tree.path(extent).string());
    const std::uint64_t redundant = host::load_le<std::uint64_t>(&bytes[48]) * 512;
    const std::uint32_t table = host::load_le(&bytes[redundant]);
    host::store_le<std::uint32_t>(&bytes[redundant], 0);
    tree.write(extent, bytes);
    edit_and_save(tree, "disk.vmdk");
    shell("qemu-img check " + image);
    bytes = images::file_bytes(tree.path(extent).string());
    const std::uint32_t mended = host::load_le(&bytes[redundant]);
    EXPECT_NE(mended, 0u);
    EXPECT_NE(mended, table);  // a new copy, not the unnamed old one
    const std::uint32_t entries = host::load_le(&bytes[44]) * 4;
    const std::uint64_t primary = host::load_le<std::uint64_t>(&bytes[56]) * 512;
    EXPECT_TRUE(bytes.compare(std::uint64_t{mended} * 512, entries, bytes,
                              std::uint64_t{host::load_le(&bytes[primary])} * 512, entries) == 0);
    shell("qemu-img convert -O raw " + image + " " + raw);
    expect_saved(raw);
  }
}

// A process with `file` open as its descriptor 3, for reading and writing or for reading only,
// ended with the scope.
class Holder {
 public:
  Holder(const ScratchDir& tree, const std::string& file, bool writing) {
    const std::string pid_file = tree.path("holder.pid").string();
    shell("sleep 60 3" + std::string(writing ? "<>" : "<") + file + " >/dev/null 2>&1 & echo $! >" +
          pid_file + "; while [ ! -e /proc/$!/fd/3 ]; do sleep 0.01; done");
    pid_ = images::file_bytes(pid_file);
  }
  ~Holder() {
    if (!pid_.empty()) shell("kill " + pid_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  std::string pid_;
};

// 86Box and DOSBox keep their disk open for writing without a lock.
TEST(ContainerInUse, AnImageAnotherProgramHasOpenForWritingRefusesTheSave) {
  for (const char* format : {"raw", "vpc", "vmdk"}) {
    SCOPED_TRACE(format);
    ScratchDir tree;
    const std::string raw = tree.path("volume.raw").string();
    make_superfloppy(raw);
    const std::string image = tree.path("disk.img").string();
    shell(std::string("qemu-img convert -f raw -O ") + format + " " + raw + " " + image);
    const std::string before = images::file_bytes(image);
    TmuxSession session(bootduet_launch(tree, {"disk.img"}));
    ASSERT_TRUE(wait_for_editor(session));
    session.send_text("X");
    // A program with the image open for reading and writing, as an emulator keeps it.
    const Holder holder(tree, image, true);
    EXPECT_TRUE(save_ends_with_report(session, "Permission denied"));
    EXPECT_TRUE(images::file_bytes(image) == before);
  }
}

// A snapshot's parent open for writing elsewhere (the emulator still running the base): the save
// would copy blocks that may be changing under it.
TEST(ContainerInUse, ASnapshotWhoseParentAnotherProgramHasOpenForWritingRefusesTheSave) {
  for (const char* format : {"vdi", "vmdk"}) {
    SCOPED_TRACE(format);
    ScratchDir tree;
    const std::string raw = tree.path("volume.raw").string();
    make_superfloppy(raw);
    const std::string base = tree.path(std::string("base.") + format).string();
    const std::string child = tree.path(std::string("child.") + format).string();
    shell(std::string("qemu-img convert -f raw -O ") + format + " " + raw + " " + base);
    if (std::string(format) == "vdi") {
      tree.write("child.vdi", images::differencing_vdi(images::vdi_facts(images::file_bytes(base)),
                                                       images::test_uuid(5), {}));
    } else {
      shell("cd " + tree.root().string() + " && qemu-img create -q -f vmdk -b base.vmdk -F vmdk " +
            "child.vmdk");
    }
    const std::string before = images::file_bytes(child);
    TmuxSession session(bootduet_launch(tree, {std::string("child.") + format}));
    ASSERT_TRUE(wait_for_editor(session));
    session.send_text("X");
    const Holder holder(tree, base, true);
    EXPECT_TRUE(save_ends_with_report(session, "Permission denied"));
    EXPECT_TRUE(images::file_bytes(child) == before);
  }
}

// A loop device over an image, detached at the end whatever the test did; none (and why) where
// loop devices cannot be attached.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    FILE* pipe = ::popen(("losetup -f --show " + image + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output_ += buffer;
    if (::pclose(pipe) == 0 && output_.rfind("/dev/", 0) == 0) {
      path_ = output_.substr(0, output_.find('\n'));
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) shell("losetup -d " + path_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why_none() const { return output_; }

 private:
  std::string path_;
  std::string output_;
};

// The same on a block device: an emulator given a loop device (or a real disk) as its drive.
TEST(ContainerInUse, ALoopDeviceAnotherProgramHasOpenForWritingRefusesTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "held for writing" : "held for reading");
    ScratchDir tree;
    const std::string raw = tree.path("volume.raw").string();
    make_superfloppy(raw);
    const LoopDevice loop(raw);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device: " << loop.why_none();
    const std::string before = images::file_bytes(loop.path());
    ASSERT_EQ(before.size(), std::filesystem::file_size(raw));
    TmuxSession session(bootduet_launch(tree, {loop.path()}));
    ASSERT_TRUE(wait_for_editor(session));
    session.send_text("REM A");
    session.send_keys({"Enter"});
    ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 5) == "REM A"; }, 5s,
                                   "the edit"));
    const Holder holder(tree, loop.path(), writing);
    if (writing) {
      EXPECT_TRUE(save_ends_with_report(session, "Permission denied"));
      EXPECT_TRUE(images::file_bytes(loop.path()) == before);
    } else {
      // A reader does not refuse the save.
      ASSERT_TRUE(save_and_exit(session));
      expect_saved(loop.path());
    }
  }
}

}  // namespace
}  // namespace bootduet::e2e
