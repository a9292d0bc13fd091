// Why a load failed, as the real program says it on standard error once its message box is
// closed: a table of causes, each made by the machine or by qemu-img, each with its line. The box
// itself is the same for all of them.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "disk/container/testing/qcow2_test_layout.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"
#include "tests/support/lock_holder.h"

namespace bootduet::e2e {
namespace {

using disk::fat::testing::make_floppy;
using disk::fat::testing::shell;

// Sets the big-endian 64-bit field of a file at `offset`.
void put_be64(const std::string& path, std::streamoff offset, std::uint64_t value) {
  // Opening with both in and out keeps the existing contents; out alone would truncate the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  // The highest byte goes first: the value 1 is written as seven zero bytes and then 01, so bit 0
  // of a field at offset 72 is in byte 79.
  for (int shift = 56; shift >= 0; shift -= 8) file.put(static_cast<char>(value >> shift));
}

// One row of the table: `make` builds the tree, `argument` is what the program is started with,
// and `line` must match all that it then says.
struct Cause {
  const char* name;
  const char* argument;
  // Makes the tree; may return something to hold while the program runs (a lock).
  std::function<std::shared_ptr<void>(const ScratchDir&)> make;
  const char* line;          // a pattern for the whole line, its newline left out
  bool not_as_root = false;  // root reads every file whatever its mode
};
// GoogleTest finds this by argument-dependent lookup and prints the cause's name instead of the
// bytes of the struct.
void PrintTo(const Cause& c, std::ostream* os) {
  *os << c.name;
}

// What `make` returns when no lock or other object has to outlive it.
std::shared_ptr<void> nothing() {
  return nullptr;
}

// A floppy's FAT volume in a qcow2 image made with these options.
std::shared_ptr<void> qcow2_floppy(const ScratchDir& tree, const std::string& options) {
  // `options` goes into the qemu-img command as it stands, and an empty string leaves the
  // defaults. The callers below return nothing() themselves and ignore this result.
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  shell("qemu-img convert -f raw -O qcow2 " + options + " " + raw + " " +
        tree.path("disk.qcow2").string());
  return nullptr;
}

// The patterns are raw strings, so `\\` is the regex for one backslash. The argument comes back in
// capitals and the file name in small letters. A fault of the image itself is reported against
// autoexec.bat.
const Cause kCauses[] = {
    {"NoConfigSys", "boot",
     [](const ScratchDir& tree) {
       tree.write("boot/AUTOEXEC.BAT", "@ECHO OFF\r\n");
       return nothing();
     },
     R"(bootduet: BOOT\\config\.sys: no such file; name the directory or disk image that holds )"
     R"(AUTOEXEC\.BAT and CONFIG\.SYS)"},
    {"NotAFile", "boot",
     [](const ScratchDir& tree) {
       // CONFIG.SYS is missing here as well, yet the line names autoexec.bat: its fault is the one
       // reported.
       tree.make_directory("boot/AUTOEXEC.BAT");
       return nothing();
     },
     R"(bootduet: BOOT\\autoexec\.bat: not a regular file \(a directory, a device or a pipe\); )"
     R"(name the directory that holds AUTOEXEC\.BAT and CONFIG\.SYS)"},
    {"NoPermission", "boot",
     [](const ScratchDir& tree) {
       write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
       // With no mode bits set even the owner cannot read the file. Root still can, so this row
       // sets not_as_root.
       std::filesystem::permissions(tree.path("boot/CONFIG.SYS"), std::filesystem::perms::none);
       return nothing();
     },
     R"(bootduet: BOOT\\config\.sys: no permission to read it; see who may with ls -l)", true},
    {"LockedByAnother", "boot",
     [](const ScratchDir& tree) -> std::shared_ptr<void> {
       write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
       // The holder must outlive this function, or the lock would be gone before the program
       // starts. Turned into a shared_ptr<void> it still destroys the LockHolder properly when the
       // last owner lets go.
       auto holder = std::make_shared<test_support::LockHolder>(
           tree.path("boot/AUTOEXEC.BAT"), [](int fd) { return ::flock(fd, LOCK_EX) == 0; });
       EXPECT_TRUE(holder->locked());
       return holder;
     },
     R"(bootduet: BOOT\\autoexec\.bat: in use: another program \(\S+, process [0-9]+\) holds it )"
     R"(locked, and no save could be kept; close that program \(an emulator running this )"
     R"(machine\?\) and start again)"},
    {"Qcow2DataFileOutsideItsFolder", "disk.qcow2",
     [](const ScratchDir& tree) {
       // The data file is recorded under the path that tree.path() gives, not under a bare name,
       // and the pattern's `.*` takes whatever precedes data.raw. The image holds no FAT volume:
       // the refusal comes before one is looked for.
       shell("qemu-img create -q -f qcow2 -o data_file=" + tree.path("data.raw").string() + " " +
             tree.path("disk.qcow2").string() + " 1440K");
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: the qcow2 image's data file ".*data\.raw" lies )"
     R"(outside the image's folder or is reached through a link; move it into the image's folder )"
     R"(and name it there with qemu-img amend -o data_file=NAME)"},
    {"Qcow2Encrypted", "disk.qcow2",
     [](const ScratchDir& tree) {
       // This image is empty too, so the encryption has to be noticed before any FAT structure is
       // read.
       shell(
           "qemu-img create -q -f qcow2 --object secret,id=key,data=dos -o "
           "encrypt.format=aes,encrypt.key-secret=key " +
           tree.path("disk.qcow2").string() + " 1440K");
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: an encrypted qcow2 image, which this program )"
     R"(cannot read; make a plain copy with: qemu-img convert --object .* -O qcow2 COPY\.qcow2)"},
    {"Qcow2Dirty", "disk.qcow2",
     [](const ScratchDir& tree) {
       qcow2_floppy(tree, "");
       put_be64(tree.path("disk.qcow2"), 72, 1);  // incompatible feature bit 0: dirty
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: this qcow2 image is marked dirty: .*)"
     R"(qemu-img check -r all IMAGE)"},
    {"Qcow2L1TableOutsideTheFile", "disk.qcow2",
     [](const ScratchDir& tree) {
       qcow2_floppy(tree, "");
       // Offset 40 of the header holds the L1 table's offset. 0x7FFF0000 is the 2147418112 of the
       // pattern; it is a multiple of 64 KiB, so the fault is its lying past the end and not its
       // alignment.
       put_be64(tree.path("disk.qcow2"), 40, 0x7FFF0000);
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: damaged qcow2 header: its L1 table at offset )"
     R"(2147418112 \([0-9]+ entries\) is not within the file; check it with: qemu-img check )"
     R"(IMAGE)"},
    {"Qcow2ClusterOutsideTheFile", "disk.qcow2",
     [](const ScratchDir& tree) {
       // The guest's first cluster (the boot sector) mapped past the file's end.
       qcow2_floppy(tree, "-o cluster_size=65536");
       const std::string image = tree.path("disk.qcow2").string();
       std::string bytes = test_support::read_bytes(image).value();
       const disk::container::testing::Qcow2TestLayout at(bytes);
       // Bit 63 marks a cluster with a reference count of one, as in an ordinary entry; the rest
       // is the host offset. 1 << 40 is the 1099511627776 of the pattern, cluster-aligned but far
       // past the end of the file.
       at.put(bytes, at.l2_entry(bytes, 0), 0x8000000000000000ull | (std::uint64_t{1} << 40));
       test_support::write_bytes(image, bytes);
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: damaged qcow2: the L2 table at offset [0-9]+ )"
     R"(maps guest cluster 0 to offset 1099511627776, not a cluster of the file; check it )"
     R"(with: qemu-img check IMAGE)"},
    {"Qcow2BackingFileMissing", "disk.qcow2",
     [](const ScratchDir& tree) {
       qcow2_floppy(tree, "");
       // The cd lets the overlay record the bare name "base.qcow2", which the line quotes. The
       // base is removed last, because qemu-img create takes the overlay's size from it.
       shell("cd " + tree.root().string() +
             " && mv disk.qcow2 base.qcow2 && qemu-img create -q -f qcow2 -F qcow2 -b "
             "base.qcow2 disk.qcow2 && rm base.qcow2");
       return nothing();
     },
     R"(bootduet: DISK\.QCOW2\\autoexec\.bat: its backing file "base\.qcow2" cannot be opened )"
     R"(\(File not found\); put it back beside the image, or see the chain it needs with: )"
     R"(qemu-img info --backing-chain IMAGE)"},
    {"VmdkSnapshotParentMissing", "disk-000001.vmdk",
     [](const ScratchDir& tree) {
       make_floppy(tree.path("floppy.img").string());
       // As with the qcow2 overlay, the parent must exist while the delta is made and is removed
       // afterwards.
       shell("cd " + tree.root().string() +
             " && qemu-img convert -f raw -O vmdk floppy.img disk.vmdk && qemu-img create -q -f "
             "vmdk -b disk.vmdk -F vmdk disk-000001.vmdk && rm disk.vmdk");
       return nothing();
     },
     R"(bootduet: DISK-000001\.VMDK\\autoexec\.bat: the delta VMDK's parent "disk\.vmdk" \(its )"
     R"(parentFileNameHint\) was not found beside it; put the parent there)"},
    {"VmdkSnapshotParentChanged", "disk-000001.vmdk",
     [](const ScratchDir& tree) {
       make_floppy(tree.path("floppy.img").string());
       // The parent given a new CID after the snapshot was taken, as a write to it would: its
       // first digit made 0 (qemu-img writes none), the text keeping its length.
       shell("cd " + tree.root().string() +
             " && qemu-img convert -f raw -O vmdk floppy.img disk.vmdk && qemu-img create -q -f "
             "vmdk -b disk.vmdk -F vmdk disk-000001.vmdk && "
             "sed -i 's/^CID=[0-9a-f]/CID=0/' disk.vmdk");
       // The sed pattern is anchored at the line's start, so a parentCID line is left alone. The
       // delta keeps the old CID as its parentCID, and the two no longer agree.
       return nothing();
     },
     R"(bootduet: DISK-000001\.VMDK\\autoexec\.bat: "disk\.vmdk", the delta VMDK's parent, has )"
     R"(CID 0[0-9a-f]* where the delta records parentCID [0-9a-f]{8}: it was changed after the )"
     R"(delta was made, and the delta no longer fits it)"},
};

class LoadReason : public ::testing::TestWithParam<Cause> {};

// Runs one cause from launch to exit. Standard error goes to a file, so its text can be told apart
// from the message box on the terminal and read at two moments: with the box up and after the
// exit.
TEST_P(LoadReason, TheBoxThenOneLineOnStandardError) {
  const Cause& c = GetParam();
  if (c.not_as_root && ::geteuid() == 0) GTEST_SKIP() << "root may read any file";
  ScratchDir tree;
  // Keeps a lock from `make` until the end of the test. Declared before the session, it is
  // released after the session is destroyed.
  const std::shared_ptr<void> held = c.make(tree);
  Launch launch = bootduet_launch(tree, {c.argument});
  ScratchDir logs;
  launch.stderr_path = logs.path("stderr");
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_load_error(session));
  // read() gives an optional, and an empty optional does not equal "", so the file must exist as
  // well as be empty.
  EXPECT_EQ(logs.read("stderr"), "") << "nothing is said while the box is up";
  session.send_keys({"Enter"});
  ASSERT_EQ(session.wait_exit(), 0);
  const std::string said = logs.read("stderr").value_or("");
  // regex_match covers the whole output, so a second line or a missing newline fails. A `.*` in a
  // pattern cannot hide one, since `.` does not match a newline.
  EXPECT_TRUE(std::regex_match(said, std::regex(std::string(c.line) + "\n"))) << said;
}

// The name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Causes, LoadReason, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// A save refused for a reason a layer gave: the report is the fixed one, and standard error says
// why, beside where the typing was kept.
TEST(SaveReason, ACompressedVmdkSaysWhyAfterTheReport) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  // A streamOptimized VMDK can be loaded, so the editor opens as usual and the refusal comes with
  // the save.
  shell("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + raw + " " +
        tree.path("disk.vmdk").string());
  Launch launch = bootduet_launch(tree, {"disk.vmdk"});
  ScratchDir logs;
  launch.stderr_path = logs.path("stderr");
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Disk-media error"));
  const std::string said = logs.read("stderr").value_or("");
  // The order is part of the check: first the reason, then the directory under state_home() that
  // keeps the typed text.
  EXPECT_TRUE(std::regex_match(
      said, std::regex("bootduet: a compressed \\(stream-optimized\\) VMDK, which this program "
                       "reads but cannot write; make an editable copy with: qemu-img convert -O "
                       "vmdk -o subformat=monolithicSparse IMAGE COPY\\.vmdk\n"
                       "bootduet: the unsaved AUTOEXEC\\.BAT and CONFIG\\.SYS are kept in " +
                       session.state_home() + "/bootduet/[0-9-]+/\n")))
      << said;
}

}  // namespace
}  // namespace bootduet::e2e
