// A disk that other disks build on (a qcow2 base under an overlay, a VHD parent, a VDI or VMDK
// base under a snapshot, a disk a VirtualBox machine's registry nests a snapshot under) is
// refused at the load, with the load message, and nothing is written into it; a neighbour that
// only looks like a child (another UUID or CID, a backing name that leads elsewhere) is not
// one. The real program in a terminal shows the message; the file layer shows the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/vhdx_test_layout.h"
#include "disk/fat/testing/fat_test_images.h"
#include "dos/testing/file_round_trip.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;
namespace images = disk::container::testing;

std::string at(const ScratchDir& tree, const std::string& relative) {
  return tree.path(relative).string();
}

void qemu_img(const ScratchDir& tree, const std::string& arguments) {
  shell("cd '" + tree.root().string() + "' && qemu-img " + arguments + " >/dev/null");
}

// base.<format> holding the volume `raw`, converted by qemu-img.
void convert_base(const ScratchDir& tree, const std::string& raw, const std::string& format,
                  const std::string& name) {
  qemu_img(tree, "convert -f raw -O " + format + " '" + raw + "' " + name);
}

// A dynamic VHD base.vhd, and beside it `child`: a differencing VHD whose header names the
// parent `identity` at ".\base.vhd".
void vhd_family(const ScratchDir& tree, const std::string& raw, const std::string& child,
                images::VhdIdentity identity) {
  images::make_differencing_vhd(at(tree, child), std::filesystem::file_size(raw), 2 << 20,
                                {identity, ".\\base.vhd", "", "", ""}, {});
}

void make_vhd_base(const ScratchDir& tree, const std::string& raw) {
  images::make_dynamic_vhd(at(tree, "base.vhd"), images::file_bytes(raw), 2 << 20);
}

// A differencing VDI at `child` (image type 4) whose link UUID is `link` and whose parent
// modification UUID is the base's, as VirtualBox writes a snapshot's disk.
void make_vdi_child(const ScratchDir& tree, const std::string& child, const std::string& link) {
  qemu_img(tree, "create -f vdi " + child + " 16M");
  std::string bytes = images::file_bytes(at(tree, child));
  const std::string base = images::file_bytes(at(tree, "base.vdi"));
  host::store_le(&bytes[0x4C], std::uint32_t{4});
  bytes.replace(0x1A8, 16, link);
  bytes.replace(0x1B8, 16, base.substr(0x198, 16));
  test_support::write_bytes(at(tree, child), bytes);
}

std::string vdi_uuid_of(const ScratchDir& tree, const std::string& name) {
  return images::file_bytes(at(tree, name)).substr(0x188, 16);
}

// A delta VMDK as qemu-img makes it over base.vmdk; its embedded descriptor names the parent.
void make_vmdk_delta(const ScratchDir& tree, const std::string& raw) {
  convert_base(tree, raw, "vmdk", "base.vmdk");
  qemu_img(tree, "create -f vmdk -b base.vmdk -F vmdk base-000001.vmdk");
  const std::string delta = images::file_bytes(at(tree, "base-000001.vmdk"));
  ASSERT_NE(delta.find("parentFileNameHint=\"base.vmdk\""), std::string::npos);
  ASSERT_NE(delta.find("parentCID="), std::string::npos);
  ASSERT_EQ(delta.find("parentCID=ffffffff"), std::string::npos);
}

// A VirtualBox machine file at `path` whose media registry nests a snapshot's disk under the
// disk at `parent`.
void write_vbox(const ScratchDir& tree, const std::string& path, const std::string& parent) {
  tree.write(path,
             "<?xml version=\"1.0\"?>\n"
             "<VirtualBox xmlns=\"http://www.virtualbox.org/\" version=\"1.16-linux\">\n"
             "  <Machine uuid=\"{6c4f4f1e-0000-4000-8000-000000000001}\" name=\"dos\">\n"
             "    <MediaRegistry>\n"
             "      <HardDisks>\n"
             "        <HardDisk uuid=\"{6c4f4f1e-0000-4000-8000-000000000002}\" location=\"" +
                 parent +
                 "\" format=\"VDI\" type=\"Normal\">\n"
                 "          <HardDisk uuid=\"{6c4f4f1e-0000-4000-8000-000000000003}\" "
                 "location=\"Snapshots/{6c4f4f1e-0000-4000-8000-000000000003}.vdi\" "
                 "format=\"VDI\"/>\n"
                 "        </HardDisk>\n"
                 "      </HardDisks>\n"
                 "    </MediaRegistry>\n"
                 "  </Machine>\n"
                 "</VirtualBox>\n");
}

// A dynamic VHDX base.vhdx, and beside it child.avhdx: a differencing VHDX, as Hyper-V makes a
// checkpoint, whose parent linkage is `linkage` (the base's DataWriteGuid, or another) at
// ".\base.vhdx".
void vhdx_family(const ScratchDir& tree, const std::string& raw, bool of_the_base) {
  convert_base(tree, raw, "vhdx", "base.vhdx");
  const std::string linkage =
      of_the_base ? images::vhdx_data_write_guid(images::file_bytes(at(tree, "base.vhdx")))
                  : "{00000000-1111-2222-3333-444444444444}";
  const images::VhdxLayout child{.disk_size = std::filesystem::file_size(raw),
                                 .differencing = true,
                                 .parent_linkage = linkage,
                                 .relative_path = ".\\base.vhdx"};
  test_support::write_bytes(at(tree, "child.avhdx"), images::vhdx_image(child));
}

struct Case {
  const char* name;
  const char* disk;  // the drive argument: the disk that may have children
  std::function<void(const ScratchDir&, const std::string&)> make;  // from the raw volume
  // What the reason begins with; empty: no child, and the disk loads.
  const char* reason;
};

const Case kCases[] = {
    {"Qcow2Overlay", "base.qcow2",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "qcow2", "base.qcow2");
       qemu_img(t, "create -f qcow2 -b base.qcow2 -F qcow2 overlay.qcow2");
     },
     "base.qcow2: overlay.qcow2 is built on it; a save here would damage it; open overlay.qcow2 "
     "instead (or `qemu-img commit overlay.qcow2` first)"},
    {"Qcow2OverlayOnARawDisk", "base.img",
     [](const ScratchDir& t, const std::string& raw) {
       std::filesystem::copy_file(raw, at(t, "base.img"));
       qemu_img(t, "create -f qcow2 -b base.img -F raw overlay.qcow2");
     },
     "base.img: overlay.qcow2 is built on it"},
    {"Qcow2OverlayInSnapshotsNamingItsParentUpward", "base.qcow2",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "qcow2", "base.qcow2");
       t.make_directory("Snapshots");
       qemu_img(t, "create -f qcow2 -b ../base.qcow2 -F qcow2 Snapshots/overlay.qcow2");
     },
     "base.qcow2: Snapshots/overlay.qcow2 is built on it"},
    {"Qcow2OverlayOfAnotherDiskOfTheSameName", "base.qcow2",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "qcow2", "base.qcow2");
       t.make_directory("other");
       std::filesystem::copy_file(at(t, "base.qcow2"), at(t, "other/base.qcow2"));
       qemu_img(t, "create -f qcow2 -b other/base.qcow2 -F qcow2 overlay.qcow2");
     },
     ""},
    {"Qcow2OverlayNamingItsBaseByAnAbsolutePath", "base.qcow2",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "qcow2", "base.qcow2");
       qemu_img(t, "create -f qcow2 -b '" + at(t, "base.qcow2") + "' -F qcow2 overlay.qcow2");
     },
     "base.qcow2: overlay.qcow2 is built on it"},
    {"NeighboursThatCannotBeReadOrMakeNoSense", "base.qcow2",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "qcow2", "base.qcow2");
       // A FIFO and a dangling link are passed over, a header that leads out of its file or
       // stops short names nothing, and an overlay whose backing name leads nowhere from its
       // own folder is no child.
       shell("mkfifo '" + at(t, "fifo.qcow2") + "'");
       std::filesystem::create_symlink("overlay.qcow2", t.path("link.qcow2"));
       qemu_img(t, "create -f qcow2 -b base.qcow2 -F qcow2 overlay.qcow2");
       std::filesystem::rename(t.path("overlay.qcow2"), t.path("elsewhere"));
       std::filesystem::create_directory(t.path("Snapshots"));
       std::filesystem::rename(t.path("elsewhere"), t.path("Snapshots/moved.qcow2"));
       std::string bad = images::file_bytes(at(t, "Snapshots/moved.qcow2"));
       host::store_be(&bad[8], std::uint64_t{1} << 40);  // the name's offset
       t.write("far.qcow2", bad);
       t.write("short.vhd", "conectix");
       t.write("short.vmdk", "KDMV");
     },
     ""},
    {"DifferencingVhd", "base.vhd",
     [](const ScratchDir& t, const std::string& raw) {
       make_vhd_base(t, raw);
       vhd_family(t, raw, "child.vhd", images::vhd_identity(at(t, "base.vhd")));
     },
     "base.vhd: child.vhd is built on it; a save here would damage it; open child.vhd instead (or "
     "merge it into its parent first)"},
    {"DifferencingVhdOfAnotherUuid", "base.vhd",
     [](const ScratchDir& t, const std::string& raw) {
       make_vhd_base(t, raw);
       images::VhdIdentity other = images::vhd_identity(at(t, "base.vhd"));
       other.uuid[0] = static_cast<char>(other.uuid[0] ^ 1);
       vhd_family(t, raw, "child.vhd", other);
     },
     ""},
    {"CopyOfAVhdParentThatItsChildDoesNotName", "copy.vhd",
     [](const ScratchDir& t, const std::string& raw) {
       make_vhd_base(t, raw);
       std::filesystem::copy_file(at(t, "base.vhd"), at(t, "copy.vhd"));
       vhd_family(t, raw, "child.vhd", images::vhd_identity(at(t, "base.vhd")));
     },
     ""},
    {"DifferencingVhdx", "base.vhdx",
     [](const ScratchDir& t, const std::string& raw) { vhdx_family(t, raw, true); },
     "base.vhdx: child.avhdx is built on it; a save here would damage it; open child.avhdx "
     "instead (or merge it into its parent in Hyper-V first)"},
    {"DifferencingVhdxOfAnotherDisk", "base.vhdx",
     [](const ScratchDir& t, const std::string& raw) { vhdx_family(t, raw, false); }, ""},
    {"DifferencingVdiInSnapshots", "base.vdi",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "vdi", "base.vdi");
       t.make_directory("Snapshots");
       make_vdi_child(t, "Snapshots/{0e7a1c52-6f3d-4b8e-9a41-2d5c7b9e0f13}.vdi",
                      vdi_uuid_of(t, "base.vdi"));
     },
     "base.vdi: Snapshots/{0e7a1c52-6f3d-4b8e-9a41-2d5c7b9e0f13}.vdi is built on it; a save here "
     "would damage it; open Snapshots/{0e7a1c52-6f3d-4b8e-9a41-2d5c7b9e0f13}.vdi, or the "
     "machine's .vbox file, instead (or delete the snapshot in VirtualBox first)"},
    {"DifferencingVdiOfAnotherDisk", "base.vdi",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "vdi", "base.vdi");
       std::string other = vdi_uuid_of(t, "base.vdi");
       other[15] = static_cast<char>(other[15] ^ 1);
       make_vdi_child(t, "child.vdi", other);
     },
     ""},
    {"DeltaVmdk", "base.vmdk", make_vmdk_delta,
     "base.vmdk: base-000001.vmdk is built on it; a save here would damage it; open "
     "base-000001.vmdk instead (or delete the snapshot in VMware first)"},
    {"DeltaVmdkOfAnotherContentId", "base.vmdk",
     [](const ScratchDir& t, const std::string& raw) {
       make_vmdk_delta(t, raw);
       std::string delta = images::file_bytes(at(t, "base-000001.vmdk"));
       const std::size_t cid = delta.find("parentCID=") + 10;
       delta[cid] = delta[cid] == '0' ? '1' : '0';
       test_support::write_bytes(at(t, "base-000001.vmdk"), delta);
     },
     ""},
    {"DeltaVmdkAsVMwareWritesIt", "base.vmdk",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "vmdk", "base.vmdk");
       const std::string base = images::file_bytes(at(t, "base.vmdk"));
       const std::size_t cid = base.find("CID=") + 4;
       // A descriptor file of its own, with CR LF line ends, over a sparse extent.
       t.write("base-000001.vmdk",
               "# Disk DescriptorFile\r\nversion=1\r\nencoding=\"UTF-8\"\r\nCID=fffffffe\r\n"
               "parentCID = " +
                   base.substr(cid, 8) +
                   "\r\nisNativeSnapshot=\"no\"\r\ncreateType=\"monolithicSparse\"\r\n"
                   "parentFileNameHint=\"/home/user/vmware/DOS/base.vmdk\"\r\n\r\n"
                   "# Extent description\r\nRW 32768 SPARSE \"base-000001-s001.vmdk\"\r\n");
       qemu_img(t, "create -f vmdk base-000001-s001.vmdk 16M");
     },
     "base.vmdk: base-000001.vmdk is built on it"},
    {"VirtualBoxRegistryBesideTheDisk", "base.vdi",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "vdi", "base.vdi");
       write_vbox(t, "dos.vbox", "base.vdi");
     },
     "base.vdi: Snapshots/{6c4f4f1e-0000-4000-8000-000000000003}.vdi is built on it (as dos.vbox "
     "records); a save here would damage it; open dos.vbox or the newest disk of its snapshots "
     "instead (or delete the snapshot in VirtualBox first)"},
    {"VirtualBoxRegistryInTheFolderAbove", "dos/HD/base.vdi",
     [](const ScratchDir& t, const std::string& raw) {
       t.make_directory("dos");
       t.make_directory("dos/HD");
       convert_base(t, raw, "vdi", "dos/HD/base.vdi");
       write_vbox(t, "dos/dos.vbox", "HD/base.vdi");
     },
     "base.vdi: Snapshots/{6c4f4f1e-0000-4000-8000-000000000003}.vdi is built on it (as "
     "../dos.vbox records)"},
    {"VirtualBoxRegistryNestingUnderAnotherDisk", "base.vdi",
     [](const ScratchDir& t, const std::string& raw) {
       convert_base(t, raw, "vdi", "base.vdi");
       convert_base(t, raw, "vdi", "other.vdi");
       write_vbox(t, "dos.vbox", "other.vdi");
     },
     ""},
};

// Shown by its name when a case fails.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class BuiltOnDisk : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    make_floppy(raw_);
    GetParam().make(tree_, raw_);
    before_ = images::file_bytes(at(tree_, GetParam().disk));
  }
  std::string dos_path(const char* file) const { return at(tree_, GetParam().disk) + "\\" + file; }
  ScratchDir tree_;
  std::string raw_ = tree_.path("volume.raw").string();
  std::string before_;
};

TEST_P(BuiltOnDisk, TheProgramRefusesItWithTheLoadMessageAndLeavesItUntouched) {
  const Case& c = GetParam();
  TmuxSession session(bootduet_launch(tree_, {c.disk}));
  if (*c.reason != '\0') {
    EXPECT_TRUE(wait_for_load_error(session));
  } else {
    ASSERT_TRUE(wait_for_editor(session));
    EXPECT_TRUE(exit_editor(session));
  }
  EXPECT_TRUE(images::file_bytes(at(tree_, c.disk)) == before_);
}

TEST_P(BuiltOnDisk, TheLoadAndTheSaveNameTheChild) {
  const Case& c = GetParam();
  for (const bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "save" : "load");
    try {
      if (saving) {
        dos::testing::save_bytes(dos_path("AUTOEXEC.BAT"), "REM changed\r\n");
      } else {
        EXPECT_NE(dos::testing::load_lines(dos_path("AUTOEXEC.BAT")), "");
      }
      EXPECT_STREQ(c.reason, "") << "no error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), 72);
      EXPECT_TRUE(e.reason().starts_with(c.reason)) << e.reason();
      EXPECT_STRNE(c.reason, "") << e.reason();
    }
  }
  if (*c.reason != '\0') {
    EXPECT_TRUE(images::file_bytes(at(tree_, c.disk)) == before_);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, BuiltOnDisk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::e2e
