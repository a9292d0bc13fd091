// qcow2 images as QEMU makes them, in every variant that changes how the image is read or
// written: the two files are loaded, edited and saved through the file layer, and qemu-img judges
// the image (check, snapshots, compare), mtools and fsck.fat the disk converted back to raw.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/fat/fat_test_images.h"
#include "dos/files.h"
#include "errors/run_time_error_test_support.h"
#include "tests/support/escape_bytes.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

using namespace fat::testing;
using test_support::error_of;
using test_support::escape_bytes;

std::string load(const std::string& path) {
  Files files;
  const int handle = files.open_input(path);
  std::string text;
  while (!files.at_end(handle)) text += files.read_line(handle) + "\r\n";
  files.close_all();
  return text;
}

void save(const std::string& path, const std::string& text) {
  Files files;
  const int handle = files.open_output(path);
  files.write(handle, text + "\r\n");
  files.close_all();
}

// The exit status of a shell command, its output discarded.
int status_of(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Layout { kPlain, kOverlayOnQcow2, kOverlayOnRaw, kTwoSnapshots };

struct Variant {
  const char* name;
  const char* options;  // for qemu-img convert or create
  Layout layout = Layout::kPlain;
};

class Qcow2Editing : public ::testing::TestWithParam<Variant> {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  // The active disk, or snapshot `snapshot` of it, as raw bytes in `out`.
  void raw_of(const std::string& snapshot, const std::string& out) {
    std::string source = path("disk.qcow2");
    if (!snapshot.empty()) {
      shell("cp " + source + " " + path("copy.qcow2"));
      shell("qemu-img snapshot -a " + snapshot + " " + path("copy.qcow2"));
      source = path("copy.qcow2");
    }
    shell("qemu-img convert -O raw " + source + " " + out);
  }
  test_support::ScratchDir dir_;
};

TEST_P(Qcow2Editing, LoadsEditsAndSavesKeepingBaseAndSnapshotsIntact) {
  const Variant& v = GetParam();
  const std::string raw = path("floppy.img");
  const std::string disk = path("disk.qcow2");
  make_floppy(raw);
  std::vector<std::string> snapshots;
  std::string base;
  switch (v.layout) {
    case Layout::kPlain:
      shell("qemu-img convert -f raw -O qcow2 " + std::string(v.options) + " " + raw + " " + disk);
      break;
    case Layout::kOverlayOnQcow2:
      base = path("base.qcow2");
      shell("qemu-img convert -f raw -O qcow2 " + raw + " " + base);
      shell("qemu-img create -f qcow2 -F qcow2 -b base.qcow2 " + std::string(v.options) + " " +
            disk);
      break;
    case Layout::kOverlayOnRaw:
      base = raw;
      shell("qemu-img create -f qcow2 -F raw -b floppy.img " + std::string(v.options) + " " + disk);
      break;
    case Layout::kTwoSnapshots:
      shell("qemu-img convert -f raw -O qcow2 " + std::string(v.options) + " " + raw + " " + disk);
      shell("qemu-img snapshot -c first " + disk);
      // The second snapshot differs from the first in the FAT area and in the files' text.
      put_file(raw, "AUTOEXEC.BAT", "REM between the snapshots\r\n");
      shell("qemu-img convert -n -f raw -O qcow2 " + raw + " " + disk);
      shell("qemu-img snapshot -c second " + disk);
      snapshots = {"first", "second"};
      break;
  }
  if (!base.empty()) shell("cp " + base + " " + path("base.before"));
  for (const std::string& s : snapshots) raw_of(s, path(s + ".before"));

  const std::string image = disk;
  const std::string autoexec = load(image + "\\AUTOEXEC.BAT");
  const std::string config = load(image + "\\CONFIG.SYS");
  const std::string new_autoexec = "REM edited\r\n" + autoexec;
  const std::string new_config = config + "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
  save(image + "\\AUTOEXEC.BAT", new_autoexec);
  save(image + "\\CONFIG.SYS", new_config);

  const std::string check = shell("qemu-img check " + disk + " 2>&1 || true");
  EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
  EXPECT_EQ(check.find("leaked"), std::string::npos) << check;
  if (!base.empty()) {
    EXPECT_EQ(status_of("cmp " + base + " " + path("base.before")), 0) << "the base changed";
  }
  for (const std::string& s : snapshots) {
    raw_of(s, path(s + ".after"));
    EXPECT_EQ(status_of("qemu-img compare -f raw -F raw " + path(s + ".before") + " " +
                        path(s + ".after")),
              0)
        << "snapshot " << s << " changed";
  }
  raw_of("", path("active.img"));
  EXPECT_EQ(escape_bytes(mtype(path("active.img"), "AUTOEXEC.BAT")),
            escape_bytes(new_autoexec + "\r\n"));
  EXPECT_EQ(escape_bytes(mtype(path("active.img"), "CONFIG.SYS")),
            escape_bytes(new_config + "\r\n"));
  EXPECT_TRUE(volume_clean(path("active.img")));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Qcow2Editing,
    ::testing::Values(
        Variant{"Cluster512", "-o cluster_size=512"}, Variant{"Cluster4K", "-o cluster_size=4096"},
        Variant{"Cluster64K", "-o cluster_size=65536"}, Variant{"Cluster2M", "-o cluster_size=2M"},
        Variant{"Compat010", "-o compat=0.10"}, Variant{"Compat11", "-o compat=1.1"},
        Variant{"Refcount1", "-o refcount_bits=1"}, Variant{"Refcount16", "-o refcount_bits=16"},
        Variant{"Refcount64", "-o refcount_bits=64"},
        // Small clusters of wide counts: the refcount table must grow.
        Variant{"Refcount64Cluster512", "-o refcount_bits=64,cluster_size=512"},
        Variant{"CompressedZlib", "-c"}, Variant{"CompressedZstd", "-c -o compression_type=zstd"},
        Variant{"OverlayOnQcow2", "", Layout::kOverlayOnQcow2},
        Variant{"OverlayOnRaw", "", Layout::kOverlayOnRaw},
        Variant{"TwoSnapshots", "", Layout::kTwoSnapshots},
        Variant{"TwoSnapshotsCompat010", "-o compat=0.10", Layout::kTwoSnapshots}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::dos
