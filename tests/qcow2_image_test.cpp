// qcow2 images as QEMU makes them, in every variant that changes how the image is read or
// written: the two files are loaded, edited and saved through the file layer, and qemu-img judges
// the image (check, snapshots, compare), mtools and fsck.fat the disk converted back to raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/container/qcow2_device.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/testing/qcow2_test_layout.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/testing/fat_test_images.h"
#include "disk/fat/volume.h"
#include "dos/files.h"
#include "dos/testing/file_round_trip.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/escape_bytes.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

using namespace disk::fat::testing;
using test_support::error_of;
using test_support::escape_bytes;

std::string load(const std::string& path) {
  return testing::load_lines(path);
}

// Each save ends the box's text with CR LF.
void save(const std::string& path, const std::string& text) {
  testing::save_bytes(path, text + "\r\n");
}

// The exit status of a shell command, its output discarded.
int status_of(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of a file, or nothing when it cannot be read.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Layout { kPlain, kOverlayOnQcow2, kOverlayOnRaw, kTwoSnapshots, kBitmap };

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
    case Layout::kBitmap:
      // A persistent dirty bitmap: its autoclear bit must not survive a write that the bitmap
      // does not record.
      shell("qemu-img convert -f raw -O qcow2 " + std::string(v.options) + " " + raw + " " + disk);
      shell("qemu-img bitmap --add " + disk + " backup");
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

  // The autoclear feature bits: the last byte of the 8 at offset 88.
  const auto autoclear = [&] { return bytes_of(disk).substr(88, 8); };
  if (v.layout == Layout::kBitmap) {
    ASSERT_EQ(autoclear(), std::string("\0\0\0\0\0\0\0\x01", 8));
  }
  // The header's cluster (or its first 4 KB), whose byte 23 is the cluster size's log.
  const std::string header_before =
      bytes_of(disk).substr(0, std::min<std::size_t>(4096, std::size_t{1} << bytes_of(disk)[23]));
  const std::uint64_t size_before = std::filesystem::file_size(disk);
  const std::string image = disk;
  const std::string autoexec = load(image + "\\AUTOEXEC.BAT");
  const std::string config = load(image + "\\CONFIG.SYS");
  const std::string new_autoexec = "REM edited\r\n" + autoexec;
  const std::string new_config = config + "DEVICE=C:\\DOS\\HIMEM.SYS\r\n";
  save(image + "\\AUTOEXEC.BAT", new_autoexec);
  save(image + "\\CONFIG.SYS", new_config);

  const std::string check = shell("qemu-img check " + disk + " 2>&1 || true");
  if (v.layout == Layout::kBitmap) {
    EXPECT_EQ(autoclear(), std::string(8, '\0'))
        << "a bitmap the save did not update is still marked valid";
    // QEMU no longer trusts the bitmap, so its two clusters (directory and table) count as
    // leaked until QEMU drops it or `qemu-img check -r leaks` reclaims them.
    EXPECT_NE(check.find("bitmaps are now considered inconsistent"), std::string::npos) << check;
    EXPECT_NE(check.find("2 leaked clusters were found"), std::string::npos) << check;
    EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
  } else {
    EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
    EXPECT_EQ(check.find("leaked"), std::string::npos) << check;
  }
  // The header and its extensions stay byte for byte, but for the refcount table's place and
  // the autoclear bits; the file never shrinks.
  std::string header_after = bytes_of(disk).substr(0, header_before.size());
  header_after.replace(48, 12, header_before, 48, 12);
  header_after.replace(88, 8, header_before, 88, 8);
  EXPECT_TRUE(header_after == header_before) << "the header changed";
  EXPECT_GE(std::filesystem::file_size(disk), size_before);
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
        Variant{"Refcount1", "-o refcount_bits=1"}, Variant{"Refcount4", "-o refcount_bits=4"},
        Variant{"Refcount16", "-o refcount_bits=16"},
        // Small clusters of narrow counts: the save allocates, so counts are set within a byte.
        Variant{"Refcount1Cluster512", "-o refcount_bits=1,cluster_size=512"},
        Variant{"Refcount4Cluster512", "-o refcount_bits=4,cluster_size=512"},
        Variant{"Refcount64", "-o refcount_bits=64"},
        // Small clusters of wide counts: the refcount table must grow.
        Variant{"Refcount64Cluster512", "-o refcount_bits=64,cluster_size=512"},
        Variant{"CompressedZlib", "-c"}, Variant{"CompressedZstd", "-c -o compression_type=zstd"},
        Variant{"OverlayOnQcow2", "", Layout::kOverlayOnQcow2},
        Variant{"OverlayOnRaw", "", Layout::kOverlayOnRaw},
        Variant{"TwoSnapshots", "", Layout::kTwoSnapshots},
        Variant{"PersistentBitmap", "", Layout::kBitmap},
        Variant{"TwoSnapshotsCompat010", "-o compat=0.10", Layout::kTwoSnapshots},
        // Shared clusters counted 2 and 3 in four bits, lowered as the save copies them.
        Variant{"TwoSnapshotsRefcount4", "-o refcount_bits=4,cluster_size=512",
                Layout::kTwoSnapshots},
        // Subclusters of 2 KiB and 512 bytes, allocated, zero or read from the base one by one.
        Variant{"ExtendedL2", "-o extended_l2=on,cluster_size=64k"},
        Variant{"ExtendedL2Cluster16K", "-o extended_l2=on,cluster_size=16k"},
        Variant{"ExtendedL2OverlayOnQcow2", "-o extended_l2=on,cluster_size=64k",
                Layout::kOverlayOnQcow2},
        Variant{"ExtendedL2OverlayOnRaw", "-o extended_l2=on,cluster_size=16k",
                Layout::kOverlayOnRaw}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets bits in one byte of a file, as a damaged or a newer image would have them.
void set_bits(const std::string& path, std::streamoff offset, unsigned char bits) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(offset);
  const auto byte = static_cast<unsigned char>(file.get());
  file.seekp(offset);
  file.put(static_cast<char>(byte | bits));
}

std::unique_ptr<disk::container::FdDevice> open_fd_device(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat st {};
  ::fstat(fd, &st);
  return std::make_unique<disk::container::FdDevice>(fd, static_cast<std::uint64_t>(st.st_size));
}

constexpr disk::fat::DosTimestamp kStamp{(21 << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 3};

// How many bytes a save of a new AUTOEXEC.BAT writes to the file `path` holding the disk as
// qcow2 (or raw when `qcow2` is false).
std::uint64_t bytes_a_save_writes(const std::string& path, bool qcow2) {
  auto file = open_fd_device(path);
  auto counting = std::make_unique<CountingDevice>(*file);
  CountingDevice& counter = *counting;
  std::unique_ptr<disk::container::BlockDevice> disk;
  if (qcow2) {
    const disk::container::Qcow2Header header = disk::container::read_qcow2_header(*file);
    disk = std::make_unique<disk::container::Qcow2Device>(std::move(counting), header, nullptr);
  } else {
    disk = std::move(counting);
  }
  disk::fat::Volume volume(*disk, disk::fat::locate_volume(*disk));
  disk::fat::save_file(volume, {"AUTOEXEC.BAT"}, std::string(20000, 'n'), kStamp);
  return counter.bytes_written;
}

TEST(Qcow2Save, WritesOnlyTheClustersItChangesAndTheirMetadata) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("floppy.img").string();
  make_floppy(raw);
  const std::string full = dir.path("full.qcow2").string();
  const std::string sparse = dir.path("sparse.qcow2").string();
  // Every cluster allocated: the save is in place, byte for byte what it writes to a raw disk.
  shell("qemu-img convert -S 0 -f raw -O qcow2 -o cluster_size=4096 " + raw + " " + full);
  shell("qemu-img convert -f raw -O qcow2 -o cluster_size=4096 " + raw + " " + sparse);
  const std::uint64_t sparse_size = std::filesystem::file_size(sparse);
  const std::uint64_t raw_bytes = bytes_a_save_writes(raw, false);
  const std::uint64_t full_bytes = bytes_a_save_writes(full, true);
  EXPECT_EQ(full_bytes, raw_bytes);
  // Unallocated clusters: each new cluster whole, its L2 entry and its count, and nothing else.
  const std::uint64_t sparse_bytes = bytes_a_save_writes(sparse, true);
  const std::uint64_t new_clusters = (std::filesystem::file_size(sparse) - sparse_size) / 4096;
  EXPECT_GE(new_clusters, 1u);
  EXPECT_LE(new_clusters, 7u);
  EXPECT_LE(sparse_bytes, raw_bytes + new_clusters * (4096 + 8 + 2));
  std::printf(
      "bytes written: raw %llu, qcow2 allocated %llu, qcow2 sparse %llu (%llu new clusters)\n",
      static_cast<unsigned long long>(raw_bytes), static_cast<unsigned long long>(full_bytes),
      static_cast<unsigned long long>(sparse_bytes), static_cast<unsigned long long>(new_clusters));
  for (const std::string& image : {full, sparse}) {
    const std::string check = shell("qemu-img check " + image + " 2>&1 || true");
    EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
    shell("qemu-img convert -O raw " + image + " " + raw);
    EXPECT_EQ(mtype(raw, "AUTOEXEC.BAT"), std::string(20000, 'n'));
  }
}

// Images that cannot be written safely are refused whole, at the load as at a save, and keep
// every byte.
TEST(Qcow2Refusal, UnsafeImagesAreRefusedAndKeepEveryByte) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("floppy.img").string();
  make_floppy(raw);
  struct Case {
    const char* what;
    std::streamoff offset;  // of the byte whose bits are set; 0 for none
    unsigned char bits;
    const char* options = "";  // qemu-img convert's
  };
  // The incompatible feature bits are the big-endian 8 bytes at offset 72.
  for (const Case& c : {Case{"dirty", 79, 0x01}, Case{"corrupt", 79, 0x02},
                        Case{"an external data file it does not name", 79, 0x04},
                        Case{"extended L2 entries with subclusters below 512 bytes", 79, 0x10,
                             "-o cluster_size=8192"},
                        Case{"unknown incompatible feature", 77, 0x01}, Case{"encrypted", 0, 0}}) {
    SCOPED_TRACE(c.what);
    const std::string image = dir.path("disk.qcow2").string();
    std::filesystem::remove(image);
    if (c.offset == 0) {
      // LUKS needs a CPU time measurement that containers may not give; the header's
      // encryption field is what is judged, and AES sets it as well.
      shell(
          "qemu-img create -f qcow2 --object secret,id=key,data=dos -o "
          "encrypt.format=aes,encrypt.key-secret=key " +
          image + " 1440K");
    } else {
      shell("qemu-img convert -f raw -O qcow2 " + std::string(c.options) + " " + raw + " " + image);
      set_bits(image, c.offset, c.bits);
    }
    const std::string before = bytes_of(image);
    EXPECT_EQ(error_of([&] { load(image + "\\AUTOEXEC.BAT"); }), 72);
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "X"); }), 72);
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
  }
}

// Ends the process whose id the file holds, and waits until it has exited (a zombie whose
// parent is gone holds no file and no lock).
void stop(const std::string& pid_file) {
  const std::string pid = bytes_of(pid_file);
  ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
  const std::string stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  for (int i = 0; i < 500; ++i) {
    const std::string text = bytes_of(stat);
    const auto paren = text.rfind(')');
    if (text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0)) return;
    ::usleep(10000);
  }
}

// qemu-nbd serving the image (or the base it reads from, for writing) holds QEMU's lock, and
// another program may have the base open for writing without one: a save is Permission denied
// and changes nothing.
TEST(Qcow2InUse, AnImageOrItsBaseThatAnotherProgramWritesIsPermissionDenied) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("floppy.img").string();
  make_floppy(raw);
  const std::string base = dir.path("base.qcow2").string();
  const std::string image = dir.path("disk.qcow2").string();
  shell("qemu-img convert -f raw -O qcow2 " + raw + " " + base);
  shell("qemu-img create -f qcow2 -F qcow2 -b base.qcow2 " + image);
  for (const std::string& served : {image, base}) {
    SCOPED_TRACE(served);
    const std::string socket = dir.path("nbd.sock").string();
    const std::string pid_file = dir.path("nbd.pid").string();
    shell("qemu-nbd --fork --pid-file=" + pid_file + " -k " + socket + " -f qcow2 " + served);
    const std::string before = bytes_of(image);
    const std::string base_before = bytes_of(base);
    EXPECT_EQ(load(image + "\\AUTOEXEC.BAT"), "@ECHO OFF\r\nREM floppy\r\n");
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "X"); }), 70);
    stop(pid_file);
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
    EXPECT_TRUE(bytes_of(base) == base_before) << "the base changed";
  }
  {
    // A program without QEMU's locks that has the base open for writing, as some emulators
    // keep their disks.
    const std::string pid_file = dir.path("holder.pid").string();
    shell("sleep 60 3<>" + base + " >/dev/null 2>&1 & echo $! >" + pid_file +
          "; while [ ! -e /proc/$!/fd/3 ]; do sleep 0.01; done");
    const std::string before = bytes_of(image);
    EXPECT_EQ(error_of([&] { save(image + "\\AUTOEXEC.BAT", "X"); }), 70);
    stop(pid_file);
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
  }
  // Once the server and the holder are gone, the save goes through.
  save(image + "\\AUTOEXEC.BAT", "X");
  EXPECT_EQ(load(image + "\\AUTOEXEC.BAT"), "X\r\n");
}

std::uint64_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void put_big_endian(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The last compressed cluster of the image said to run one sector past the file's end, where
// the first cluster the file grows by would lie.
void compressed_past_the_end(std::string& b) {
  const disk::container::testing::Qcow2TestLayout at(b);
  const std::uint64_t offset_bits = 62 - (std::countr_zero(at.cluster_size) - 8);
  std::uint64_t last = 0;  // the L2 entry's file offset
  for (std::uint64_t g = 0; g < 1440 * 1024 / at.cluster_size; ++g) {
    const std::uint64_t entry = at.get(b, at.l2_entry(b, g));
    if ((entry & disk::container::kQcow2Compressed) == 0) continue;
    if (last == 0 || (entry & ((std::uint64_t{1} << offset_bits) - 1)) >
                         (at.get(b, last) & ((std::uint64_t{1} << offset_bits) - 1))) {
      last = at.l2_entry(b, g);
    }
  }
  ASSERT_NE(last, 0u) << "no compressed cluster";
  const std::uint64_t host = at.get(b, last) & ((std::uint64_t{1} << offset_bits) - 1);
  const std::uint64_t sectors = ((b.size() + 511) / 512 * 512 + 512 - host / 512 * 512) / 512 - 1;
  ASSERT_LT(sectors, std::uint64_t{1} << (62 - offset_bits));
  at.put(b, last, disk::container::kQcow2Compressed | sectors << offset_bits | host);
}

// The persistent bitmaps' directory counted 0: were it not claimed, the save's first new cluster
// would be written over it.
void bitmap_directory_uncounted(std::string& b) {
  const disk::container::testing::Qcow2TestLayout at(b);
  std::uint64_t ext = big_endian(b, 96) & 0xFFFFFFFF;  // the header's length: extensions follow
  while (big_endian(b, ext) >> 32 != 0x23852875) {
    ASSERT_NE(big_endian(b, ext) >> 32, 0u) << "no bitmaps extension";
    ext += 8 + ((big_endian(b, ext) & 0xFFFFFFFF) + 7) / 8 * 8;
  }
  at.set_count(b, big_endian(b, ext + 24) / at.cluster_size, 0);
}

// Tables that contradict the file or each other: a device error or the load message, and never
// a write.
TEST(Qcow2BadInput, ContradictoryTablesAreRefusedWithoutAWrite) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("floppy.img").string();
  make_floppy(raw);
  const std::string image = dir.path("disk.qcow2").string();
  using disk::container::testing::Qcow2TestLayout;
  struct Case {
    const char* what;
    void (*damage)(std::string& bytes);
    const char* options = "";  // for qemu-img convert
    bool bitmap = false;       // a persistent bitmap added
  };
  for (const Case& c : {
           Case{"an L2 table on the L1 table",
                [](std::string& b) {
                  put_big_endian(b, big_endian(b, 40), 0x8000000000000000 | big_endian(b, 40));
                }},
           Case{"an L2 table off its cluster boundary",
                [](std::string& b) {
                  put_big_endian(b, big_endian(b, 40), big_endian(b, big_endian(b, 40)) + 512);
                }},
           Case{"an L2 table past the end of the file",
                [](std::string& b) {
                  put_big_endian(b, big_endian(b, 40), 0x8000000000000000 | (b.size() + 65536));
                }},
           Case{"clusters in use counted 0",
                [](std::string& b) {
                  const std::uint64_t block = big_endian(b, big_endian(b, 48));
                  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(block), 65536, '\0');
                }},
           Case{"a refcount block inside the header",
                [](std::string& b) { put_big_endian(b, big_endian(b, 48), 4096); }},
           // The save's first new cluster, for the file's content, would be the first FAT's.
           Case{"a data cluster in use counted 0",
                [](std::string& b) {
                  const Qcow2TestLayout at(b);
                  at.set_count(b, at.host_cluster(b, 1), 0);
                },
                "-o cluster_size=512"},
           // Counted once, so written in place: the FATs' writes would land in the data area.
           Case{"two L2 entries name one cluster counted once",
                [](std::string& b) {
                  const Qcow2TestLayout at(b);
                  at.put(b, at.l2_entry(b, 1), at.get(b, at.l2_entry(b, 0)));
                }},
           // Marked as the active image's alone, so written in place, yet counted as shared:
           // refused only once the save's first new cluster was written.
           Case{"a cluster marked as the image's alone counted twice",
                [](std::string& b) {
                  const Qcow2TestLayout at(b);
                  at.set_count(b, at.host_cluster(b, 1), 2);
                },
                "-o cluster_size=512"},
           Case{"a compressed cluster that runs past the file's end", compressed_past_the_end,
                "-c"},
           Case{"a bitmap directory counted 0", bitmap_directory_uncounted, "-o cluster_size=512",
                true},
       }) {
    SCOPED_TRACE(c.what);
    shell("qemu-img convert -f raw -O qcow2 " + std::string(c.options) + " " + raw + " " + image);
    if (c.bitmap) shell("qemu-img bitmap --add " + image + " backup");
    std::string bytes = bytes_of(image);
    c.damage(bytes);
    write_bytes(image, bytes);
    const int load_error = error_of([&] { load(image + "\\AUTOEXEC.BAT"); });
    const int save_error = error_of([&] { save(image + "\\AUTOEXEC.BAT", "X"); });
    EXPECT_TRUE(load_error == 57 || load_error == 0) << load_error;
    EXPECT_EQ(save_error, 57);
    EXPECT_TRUE(bytes_of(image) == bytes) << "the image changed";
  }
}

// Counts above the references are leaks, which QEMU reclaims: the save goes through, copying
// the over-counted cluster it writes, and qemu-img check finds the leaks and nothing else.
TEST(Qcow2Leaks, AnImageWithLeakedClustersSavesAndStillOnlyLeaks) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("floppy.img").string();
  make_floppy(raw);
  const std::string image = dir.path("disk.qcow2").string();
  shell("qemu-img convert -f raw -O qcow2 " + raw + " " + image);
  std::string bytes = bytes_of(image);
  const disk::container::testing::Qcow2TestLayout at(bytes);
  // A cluster past the data that nothing names, and the boot sector's counted twice.
  bytes.resize((bytes.size() + at.cluster_size - 1) / at.cluster_size * at.cluster_size);
  at.set_count(bytes, bytes.size() / at.cluster_size, 1);
  bytes.append(at.cluster_size, '\0');
  const std::uint64_t boot = at.l2_entry(bytes, 0);
  at.put(bytes, boot, at.get(bytes, boot) & ~disk::container::kQcow2Copied);
  at.set_count(bytes, at.host_cluster(bytes, 0), 2);
  write_bytes(image, bytes);
  const std::string leaks = shell("qemu-img check " + image + " 2>&1 || true");
  ASSERT_NE(leaks.find("2 leaked clusters were found"), std::string::npos) << leaks;
  ASSERT_EQ(leaks.find("ERROR"), std::string::npos) << leaks;

  save(image + "\\AUTOEXEC.BAT", "REM leaks\r\n");
  const std::string check = shell("qemu-img check " + image + " 2>&1 || true");
  EXPECT_NE(check.find("2 leaked clusters were found"), std::string::npos) << check;
  EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
  EXPECT_NE(at.get(bytes_of(image), boot), at.get(bytes, boot)) << "the boot sector was not copied";
  shell("qemu-img convert -O raw " + image + " " + raw);
  EXPECT_EQ(mtype(raw, "AUTOEXEC.BAT"), "REM leaks\r\n\r\n");
  EXPECT_TRUE(volume_clean(raw));
}

// Backing chains: up to 16 backing files are followed, one more is refused, and so are a missing
// backing file and one of another format than the image names. (The top of a chain is loaded
// before the next layer goes over it: a disk that another builds on is never loaded.)
TEST(Qcow2Backing, ChainsAreFollowedSixteenDeepAndBrokenOnesRefused) {
  test_support::ScratchDir dir;
  make_floppy(dir.path("layer0").string());
  for (int i = 1; i <= 17; ++i) {
    if (i == 17) {
      EXPECT_EQ(load(dir.path("layer16").string() + "\\AUTOEXEC.BAT"),
                "@ECHO OFF\r\nREM floppy\r\n");
    }
    shell("cd " + dir.root().string() + " && qemu-img create -q -f qcow2 -F " +
          (i == 1 ? "raw" : "qcow2") + " -b layer" + std::to_string(i - 1) + " layer" +
          std::to_string(i));
  }
  EXPECT_EQ(error_of([&] { load(dir.path("layer17").string() + "\\AUTOEXEC.BAT"); }), 72);
  shell("cd " + dir.root().string() +
        " && qemu-img create -q -u -f qcow2 -F raw -b missing -o size=1440K gone.qcow2"
        " && qemu-img create -q -u -f qcow2 -F qcow2 -b layer0 -o size=1440K wrong.qcow2");
  for (const char* image : {"gone.qcow2", "wrong.qcow2"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(error_of([&] { load(dir.path(image).string() + "\\AUTOEXEC.BAT"); }), 72);
  }
}

}  // namespace
}  // namespace bootduet::dos
