// Hyper-V's VHDX disks as they lie: the program loads and saves the two files inside the FAT
// volume of a dynamic, fixed or differencing VHDX, and qemu-img, mtools and fsck.fat judge what
// it wrote; what it cannot write safely shows the load message, or refuses the save, before any
// byte changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/vhdx_test_layout.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"
#include "tests/superfloppy_editing.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;
namespace images = disk::container::testing;

// One way to obtain the disk under test. Variants that leave `created` false start from a VHDX
// that qemu-img filled from the raw volume. An empty `options` leaves qemu-img to its defaults.
struct Variant {
  const char* name;
  const char* options;   // qemu-img's, to convert or create the VHDX
  bool created = false;  // an empty disk that takes the volume through the program's own writes
};

class VhdxEditing : public ::testing::TestWithParam<Variant> {};

TEST_P(VhdxEditing, LoadsEditsAndSavesWhatQemuImgChecksAndReadsBack) {
  const Variant& v = GetParam();
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  const std::string image = tree.path("disk.vhdx").string();
  make_superfloppy(raw);
  if (v.created) {
    const std::string volume = images::file_bytes(raw);
    // The empty disk gets exactly the volume's byte count, so the volume written next fits it from
    // end to end.
    shell(std::string("qemu-img create -q -f vhdx ") + v.options + " " + image + " " +
          std::to_string(volume.size()));
    write_volume_into(image, volume);
  } else {
    shell(std::string("qemu-img convert -f raw -O vhdx ") + v.options + " " + raw + " " + image);
  }
  edit_and_save(tree, "disk.vhdx");
  shell("qemu-img check -q " + image);
  // The raw file that served as input is overwritten here, so expect_saved judges what came out of
  // the VHDX and not the volume the test began with.
  shell("qemu-img convert -O raw " + image + " " + raw);
  expect_saved(raw);
}

// The last argument turns each variant's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Variants, VhdxEditing,
                         ::testing::Values(Variant{"Dynamic", ""},
                                           Variant{"DynamicBlocks1M", "-o block_size=1M"},
                                           Variant{"DynamicBlocks64M", "-o block_size=64M"},
                                           Variant{"DynamicLog2M", "-o log_size=2M"},
                                           Variant{"Fixed", "-o subformat=fixed"},
                                           Variant{"Created", "-o block_size=1M", true},
                                           Variant{"CreatedFixed", "-o subformat=fixed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterised suite of the same name: it runs once, since the variants
// are listed under the prefix "Variants/".
TEST(VhdxEditing, ADifferencingDiskTakesTheSaveAndItsParentStaysAsItWas) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string parent = tree.path("base.vhdx").string();
  shell("qemu-img convert -f raw -O vhdx -o block_size=1M " + raw + " " + parent);
  const std::string before = images::file_bytes(parent);
  // The child is given no data of its own, so the volume it shows at load comes from the parent.
  // The linkage is read from the parent's own bytes, because a child is tied to one particular
  // state of its parent, not just to a file name.
  const images::VhdxLayout child{.disk_size = std::filesystem::file_size(raw),
                                 .differencing = true,
                                 .parent_linkage = images::vhdx_data_write_guid(before),
                                 .relative_path = ".\\base.vhdx"};
  test_support::write_bytes(tree.path("checkpoint.avhdx"), images::vhdx_image(child));
  edit_and_save(tree, "checkpoint.avhdx");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole disk images.
  EXPECT_TRUE(images::file_bytes(parent) == before) << "the parent changed";
  // The disk is flattened through open_image, child and parent together, in place of the qemu-img
  // conversion the variants use. It replaces the starting volume in `raw`, which would otherwise
  // be what expect_saved reads.
  test_support::write_bytes(
      raw, images::read_all(*images::open_image(tree.path("checkpoint.avhdx").string(), false)));
  expect_saved(raw);
}

// qemu-img makes no VHDX of 4096-byte logical sectors: one written from the layout, over a FAT
// volume of 4096-byte sectors.
TEST(VhdxEditing, AVolumeOf4096ByteSectorsInADiskOf4096ByteSectors) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_4096_byte_sector_volume(raw, "REM big sectors\r\n");
  put_file(raw, "CONFIG.SYS", "FILES=40\r\n");
  const std::string volume = images::file_bytes(raw);
  // The disk's logical sector matches the FAT volume's 4096 bytes, and the disk is exactly as long
  // as the volume.
  const images::VhdxLayout layout{
      .disk_size = volume.size(), .logical_sector = 4096, .data = volume};
  test_support::write_bytes(tree.path("disk.vhdx"), images::vhdx_image(layout));
  edit_and_save(tree, "disk.vhdx", "REM big sectors");
  test_support::write_bytes(
      raw, images::read_all(*images::open_image(tree.path("disk.vhdx").string(), false)));
  // The file began as "REM big sectors" and one line end. The edit puts the line "REM A" before
  // it, and the save adds one more line end after it, hence the blank last line.
  EXPECT_EQ(escape_bytes(mtype(raw, "AUTOEXEC.BAT")),
            escape_bytes("REM A\r\nREM big sectors\r\n\r\n"));
  EXPECT_TRUE(volume_clean(raw));
}

TEST(VhdxLoad, AnUnknownRequiredRegionOrItemOrADamagedLogShowsTheLoadMessageAndWhy) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string volume = images::file_bytes(raw);
  // Each layout differs from a loadable disk in one respect, so the message a case shows can have
  // only that cause.
  images::VhdxLayout region{.disk_size = volume.size(), .data = volume};
  region.unknown_required_region = true;
  images::VhdxLayout item{.disk_size = volume.size(), .data = volume};
  item.unknown_required_metadata = true;
  std::string log = images::vhdx_image({.disk_size = volume.size(), .data = volume});
  // The pending entry targets offset 64 * 1024 = 65536, where the VHDX format places the first of
  // its two headers; replaying it would destroy the structure that leads to the log.
  images::add_pending_log(log, {{64 * 1024, std::string(4096, 'h'), 0}});  // over the headers
  // No file named gone.vhdx is ever written to the tree, so this case takes the "not found" half
  // of a message that also covers a parent with the wrong linkage.
  images::VhdxLayout orphan{.disk_size = volume.size(),
                            .differencing = true,
                            .parent_linkage = "{00000000-1111-2222-3333-444444444444}",
                            .relative_path = ".\\gone.vhdx"};
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;  // the end of the line on standard error
  };
  const Case cases[] = {
      {"region.vhdx", images::vhdx_image(region),
       "the VHDX disk needs a region {01234567-89AB-CDEF-0123-456789ABCDEF} that this program "
       "does not know; open it in Hyper-V instead"},
      {"item.vhdx", images::vhdx_image(item),
       "the VHDX disk needs a metadata item {FEDCBA98-7654-3210-FEDC-BA9876543210} that this "
       "program does not know; open it in Hyper-V instead"},
      {"log.vhdx", log,
       "the VHDX disk's log writes over its own headers, its log or outside the file; the disk "
       "is damaged"},
      {"orphan.avhdx", images::vhdx_image(orphan),
       "the VHDX disk's parent (.\\gone.vhdx) was not found beside it, or is not the disk it was "
       "made from; put the parent beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_bytes(tree.path(c.name), c.bytes);
    Launch launch = bootduet_launch(tree, {c.name});
    ScratchDir logs;
    // The path must be set before the session is built from `launch`. The output goes to a second
    // scratch directory, apart from the disk images.
    launch.stderr_path = logs.path("stderr");
    TmuxSession session(launch);
    EXPECT_TRUE(wait_for_load_error(session));
    session.send_keys({"Enter"});
    // Waiting for the exit comes before reading standard error, so that the text is complete. The
    // status is 0 even though the load failed: the user dismissed the message and the program
    // ended normally.
    ASSERT_EQ(session.wait_exit(), 0);
    const std::string said = logs.read("stderr").value_or("");
    // Only the end is compared, which leaves the start of the line free; the added newline
    // requires the reason to be the last thing written. A missing file reads as empty and fails
    // here.
    EXPECT_TRUE(said.ends_with(std::string(c.why) + "\n")) << said;
    // For the damaged log this also proves that no part of the entry was replayed into the file
    // before the refusal.
    EXPECT_TRUE(images::file_bytes(tree.path(c.name).string()) == c.bytes) << "the image changed";
  }
}

// A process with `file` open for reading and writing as its descriptor 3, ended with the scope.
class WriterHolding {
 public:
  WriterHolding(const ScratchDir& tree, const std::string& file) {
    const std::string pid_file = tree.path("holder.pid").string();
    // `3<>` opens for reading and writing without truncating, where `>` would empty the disk. The
    // redirection happens in the background process after the fork, so the loop waits until
    // descriptor 3 exists; otherwise the save could run before the file is held. The 60 seconds
    // bound the process's life if the destructor never runs, and are also the time a save has to
    // be tried in.
    shell("sleep 60 3<>" + file + " >/dev/null 2>&1 & echo $! >" + pid_file +
          "; while [ ! -e /proc/$!/fd/3 ]; do sleep 0.01; done");
    // The text keeps the newline that echo wrote, which merely ends the kill command built from
    // it.
    pid_ = images::file_bytes(pid_file);
  }
  ~WriterHolding() { shell("kill " + pid_); }
  // A copy would send a second kill to the same process id, which by then might belong to another
  // process.
  WriterHolding(const WriterHolding&) = delete;
  WriterHolding& operator=(const WriterHolding&) = delete;

 private:
  std::string pid_;
};

// Hyper-V keeps its disks open for writing while the machine runs: the disk itself, or the
// parent a differencing disk reads from.
TEST(VhdxSave, ADiskOrParentAnotherProgramHasOpenForWritingRefusesTheSave) {
  ScratchDir tree;
  const std::string raw = tree.path("volume.raw").string();
  make_superfloppy(raw);
  const std::string parent = tree.path("base.vhdx").string();
  shell("qemu-img convert -f raw -O vhdx " + raw + " " + parent);
  // The parent's path is given here without the leading ".\" that the editing test uses.
  const images::VhdxLayout layout{
      .disk_size = std::filesystem::file_size(raw),
      .differencing = true,
      .parent_linkage = images::vhdx_data_write_guid(images::file_bytes(parent)),
      .relative_path = "base.vhdx"};
  test_support::write_bytes(tree.path("child.avhdx"), images::vhdx_image(layout));
  const std::string child = tree.path("child.avhdx").string();
  const std::string lone = tree.path("lone").string();
  tree.make_directory("lone");
  shell("qemu-img convert -f raw -O vhdx " + raw + " " + lone + "/disk.vhdx");
  // Each pair is the disk the program opens, relative to the tree, and the file held meanwhile: a
  // disk without a parent, a child's parent, and the child itself.
  for (const auto& [argument, held] :
       {std::pair{"lone/disk.vhdx", lone + "/disk.vhdx"}, std::pair{"child.avhdx", parent},
        std::pair{"child.avhdx", child}}) {
    SCOPED_TRACE(std::string(argument) + " while another program writes " + held);
    const std::string held_before = images::file_bytes(held);
    // The child is compared in every round because, when the parent is the held file, the save
    // would have gone to the child.
    const std::string child_before = images::file_bytes(child);
    TmuxSession session(bootduet_launch(tree, {argument}));
    ASSERT_TRUE(wait_for_editor(session));
    session.send_text("X");
    // The file is taken only after the editor has loaded the disk and has a change to save, so the
    // refusal seen is the save's and not the load's. The holder lives to the end of the round,
    // past both comparisons.
    const WriterHolding holder(tree, held);
    EXPECT_TRUE(save_ends_with_report(session, "Permission denied"));
    EXPECT_TRUE(images::file_bytes(held) == held_before);
    EXPECT_TRUE(images::file_bytes(child) == child_before);
  }
}

}  // namespace
}  // namespace bootduet::e2e
