// The program's save of AUTOEXEC.BAT and then CONFIG.SYS into every container kind it writes,
// recorded write by write, and every state a power cut during it may leave: each must open, hold
// each file wholly old or wholly new (CONFIG.SYS new only once AUTOEXEC.BAT is), take a save
// after it, and be judged by qemu-img check and fsck.fat to hold at worst leaked or lost
// clusters, or a dynamic VDI's block counted before its map entry names it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disk/container/container.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/power_cut_replay.h"
#include "disk/container/testing/recording_device.h"
#include "disk/container/testing/vhdx_test_layout.h"
#include "disk/fat/directory.h"
#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/testing/fat_test_images.h"
#include "disk/fat/volume.h"
#include "disk/fat/volume_location.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::fat {
namespace {

namespace ct = container::testing;
using ct::PowerCut;
using ct::RecordedImage;
using ct::RecordingOpener;
using test_support::ScratchDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Text of at least `bytes` bytes, in lines that tell one version from another.
std::string text_of(const std::string& tag, std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += "REM " + tag + " line " + std::to_string(line) + "\r\n";
  }
  return text;
}

const std::string kOldAutoexec = text_of("old AUTOEXEC.BAT", 6000);
const std::string kNewAutoexec = text_of("new AUTOEXEC.BAT", 9000);  // grows
const std::string kOldConfig = text_of("old CONFIG.SYS", 5000);
const std::string kNewConfig = text_of("new CONFIG.SYS", 3000);  // shrinks
const std::string kLaterAutoexec = text_of("AUTOEXEC.BAT saved after the power cut", 2000);
constexpr DosTimestamp kStamp{0x5A21, 0x6000};

std::string q(const std::string& text) {
  return "'" + text + "'";
}

// The exit status of a shell command, with its output and errors.
int shell_status(const std::string& command, std::string& output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FAT image made by mkfs.fat with `mkfs` (its options; `size` in KiB) and filled by mcopy with
// the old files. With a `boundary`, a file of data goes first, so that CONFIG.SYS ends at that
// offset of the volume and the new contents land beyond it: in a block, cluster or grain that
// the container has not allocated.
void make_volume(const std::string& image, const std::string& mkfs, int size,
                 std::uint64_t boundary = 0) {
  testing::shell("mkfs.fat -C " + mkfs + " " + q(image) + " " + std::to_string(size));
  if (boundary != 0) {
    container::MemoryDevice disk(ct::file_bytes(image));
    const Geometry g = locate_volume(disk).geometry;
    const std::uint64_t cluster = g.cluster_bytes();
    const std::uint64_t data = std::uint64_t{g.first_data_sector} * g.bytes_per_sector;
    const std::uint64_t clusters = (boundary - data) / cluster -
                                   (kOldAutoexec.size() + cluster - 1) / cluster -
                                   (kOldConfig.size() + cluster - 1) / cluster;
    const std::size_t bytes = clusters * cluster;
    testing::put_file(image, "FILLER.DAT", text_of("filler", bytes).substr(0, bytes));
  }
  testing::put_file(image, "AUTOEXEC.BAT", kOldAutoexec);
  testing::put_file(image, "CONFIG.SYS", kOldConfig);
}

// The FAT16 volume most containers are made from: its new clusters start at 2 MiB, where
// qemu-img has allocated nothing (every block, cluster and grain size divides it).
void make_fat16(const std::string& image) {
  make_volume(image, "-F 16", 16384, 2 * kMiB);
}

// The files of one kind of image, main file first, and how the outside tools read it.
struct ImageKind {
  const char* name;
  // Makes the files in the directory given; their names, the main file's first.
  std::function<std::vector<std::string>(const std::filesystem::path&)> make;
  std::string format;                     // qemu-img's name for it
  bool qemu_checks = true;                // qemu-img check knows the format
  bool qemu_reads = true;                 // qemu-img convert reads it
  std::vector<std::string> parents = {};  // files only read
  int partition = kDefaultPartition;
  std::uint64_t volume_offset = 0;  // of the partition, on the guest disk
  // What the main file must end in at every moment: a VHD's footer.
  std::string tail_magic = {};
  // A dynamic VDI's allocation raises the header's block count before the map entry names the
  // block, so a cut between the two leaves one block counted that no entry names (which the
  // next save takes): qemu-img check's one error that is allowed.
  bool count_may_lead_map = false;
  // A VHDX cut between its log entry's flush and the log marked empty holds a log that qemu-img
  // opens only to replay it: check -r all replays it, and the replayed file is judged.
  bool log_may_be_pending = false;
};

// What a failing case is called in the test's report.
void PrintTo(const ImageKind& kind, std::ostream* out) {
  *out << kind.name;
}

std::string in(const std::filesystem::path& dir, const std::string& name) {
  return (dir / name).string();
}

// The FAT16 volume converted by qemu-img into `name`.
std::function<std::vector<std::string>(const std::filesystem::path&)> converted(
    std::string format_and_options, std::string name, std::vector<std::string> more = {}) {
  return [=](const std::filesystem::path& dir) {
    make_fat16(in(dir, "volume.raw"));
    testing::shell("qemu-img convert -f raw -O " + format_and_options + " " +
                   q(in(dir, "volume.raw")) + " " + q(in(dir, name)));
    std::vector<std::string> files = {name};
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
}

std::function<std::vector<std::string>(const std::filesystem::path&)> raw(std::string mkfs,
                                                                          int size) {
  return [=](const std::filesystem::path& dir) {
    make_volume(in(dir, "disk.img"), mkfs, size);
    return std::vector<std::string>{"disk.img"};
  };
}

// A VHD over a dynamic parent, owning nothing, so that each block's first write copies the whole
// block from the parent; or owning the boot sector, so that writes to the volume's tables set
// bits of a block's bitmap (and only the new clusters' block is copied).
std::function<std::vector<std::string>(const std::filesystem::path&)> differencing_vhd(
    bool owning_boot_sector) {
  return [=](const std::filesystem::path& dir) {
    converted("vpc -o subformat=dynamic", "parent.vhd")(dir);
    const std::string parent = in(dir, "parent.vhd");
    RecordedImage none;
    const RecordingOpener opener(none);
    auto parent_disk = container::open_container_on(
        std::make_unique<container::MemoryDevice>(ct::file_bytes(parent)), opener, false);
    std::string boot_sector(512, '\0');
    parent_disk->read(0, boot_sector);
    ct::ParentLink link;
    link.identity = ct::vhd_identity(parent);
    link.relative = ".\\parent.vhd";
    std::map<std::uint64_t, std::string> own;
    if (owning_boot_sector) own[0] = boot_sector;
    ct::make_differencing_vhd(in(dir, "disk.vhd"), parent_disk->size(), 2 * kMiB, link, own);
    return std::vector<std::string>{"disk.vhd", "parent.vhd"};
  };
}

// How many clusters a qcow2 file's refcount blocks count as free (holes, and clusters past its
// end): what can be allocated before the image needs another block.
std::uint64_t free_counted_clusters(const std::string& bytes) {
  const std::uint32_t cluster_bits = host::load_be(&bytes[20]);
  const auto table = host::load_be<std::uint64_t>(&bytes[48]);
  const std::uint64_t table_bytes = std::uint64_t{host::load_be(&bytes[56])} << cluster_bits;
  const std::uint64_t entry_bytes = (std::uint64_t{1} << host::load_be(&bytes[96])) / 8;
  std::uint64_t free = 0;
  for (std::uint64_t at = 0; at < table_bytes; at += 8) {
    const auto block = host::load_be<std::uint64_t>(&bytes[table + at]);
    if (block == 0) continue;
    for (std::uint64_t e = 0; e < (std::uint64_t{1} << cluster_bits); e += entry_bytes) {
      const std::string_view count(&bytes[block + e], entry_bytes);
      if (count.find_first_not_of('\0') == std::string_view::npos) ++free;
    }
  }
  return free;
}

// The volume in qcow2 clusters of 1 KiB with refcount blocks and L2 tables of 128 entries; for
// this volume qemu-img leaves (almost) no free cluster counted, so that the save adds a refcount
// block as well as L2 tables.
std::vector<std::string> qcow2_small_tables(const std::filesystem::path& dir) {
  const std::string image = in(dir, "disk.qcow2");
  converted("qcow2 -o cluster_size=1024,refcount_bits=64", "disk.qcow2")(dir);
  EXPECT_LT(free_counted_clusters(ct::file_bytes(image)), 8u)
      << "the save would find room in the refcount blocks there are";
  return {"disk.qcow2"};
}

// A differencing VHDX over a dynamic parent, owning nothing, so that each block's first write
// copies the whole block from the parent; or owning every other sector of the volume's first
// 400, so that writes to its tables set bits of a sector bitmap through the log.
std::function<std::vector<std::string>(const std::filesystem::path&)> differencing_vhdx(
    bool owning_sectors) {
  return [=](const std::filesystem::path& dir) {
    converted("vhdx -o block_size=1M", "parent.vhdx")(dir);
    const std::string parent = ct::file_bytes(in(dir, "parent.vhdx"));
    RecordedImage none;
    const RecordingOpener opener(none);
    auto parent_disk = container::open_container_on(
        std::make_unique<container::MemoryDevice>(parent), opener, false);
    ct::VhdxLayout child{.disk_size = parent_disk->size(),
                         .differencing = true,
                         .parent_linkage = ct::vhdx_data_write_guid(parent),
                         .relative_path = "parent.vhdx"};
    for (std::uint64_t sector = 0; owning_sectors && sector < 400; sector += 2) {
      std::string bytes(512, '\0');
      parent_disk->read(sector * 512, bytes);
      child.own[sector] = bytes;
    }
    test_support::write_bytes(in(dir, "disk.avhdx"), ct::vhdx_image(child));
    return std::vector<std::string>{"disk.avhdx", "parent.vhdx"};
  };
}

// A qcow2 overlay over a qcow2 base that holds the volume.
std::vector<std::string> qcow2_with_backing(const std::filesystem::path& dir) {
  converted("qcow2", "base.qcow2")(dir);
  testing::shell("cd " + q(dir.string()) +
                 " && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 disk.qcow2");
  return {"disk.qcow2", "base.qcow2"};
}

// A qcow2 overlay of extended L2 entries over a qcow2 base, owning the first subcluster alone
// (its reserved sector written over with the zeros it held): each write beside it fills the
// subclusters it touches from the base, and each new cluster is filled whole from it.
std::vector<std::string> qcow2_extended_l2_with_backing(const std::filesystem::path& dir) {
  converted("qcow2", "base.qcow2")(dir);
  testing::shell("cd " + q(dir.string()) +
                 " && qemu-img create -q -f qcow2 -o extended_l2=on,cluster_size=64k -b "
                 "base.qcow2 -F qcow2 disk.qcow2 && qemu-io -c 'write -P 0 512 512' disk.qcow2 "
                 ">/dev/null");
  return {"disk.qcow2", "base.qcow2"};
}

// A qcow2 image whose data clusters are in disk.data, as qemu-img makes it in the image's folder
// (it names the data file as given, and finds it from its own working directory). Unless the data
// file is raw, what it holds where no entry points is not the disk's: junk there, from 2 MiB on,
// shows a cluster named before its bytes were written.
std::function<std::vector<std::string>(const std::filesystem::path&)> qcow2_with_data_file(
    std::string options, bool raw) {
  return [=](const std::filesystem::path& dir) {
    make_fat16(in(dir, "volume.raw"));
    const std::string here = "cd " + q(dir.string()) + " && ";
    testing::shell(here + "qemu-img convert -q -f raw -O qcow2 -o " + options +
                   " volume.raw disk.qcow2");
    if (!raw) {
      testing::shell(here +
                     "head -c 1048576 /dev/zero | tr '\\0' J | dd of=disk.data bs=1M seek=2 "
                     "conv=notrunc status=none");
    }
    return std::vector<std::string>{"disk.qcow2", "disk.data"};
  };
}

// A qcow2 overlay over a qcow2 base whose data clusters are in disk.data, all junk: each cluster
// the save writes is filled from the base there, and one named before its bytes are written
// shows junk where the base had a table or a directory.
std::vector<std::string> qcow2_data_file_with_backing(const std::filesystem::path& dir) {
  converted("qcow2", "base.qcow2")(dir);
  testing::shell("cd " + q(dir.string()) +
                 " && qemu-img create -q -f qcow2 -o data_file=disk.data -b base.qcow2 -F qcow2 "
                 "disk.qcow2 && head -c 16777216 /dev/zero | tr '\\0' J > disk.data");
  return {"disk.qcow2", "base.qcow2", "disk.data"};
}

std::vector<std::string> qcow2_with_snapshot(const std::filesystem::path& dir) {
  converted("qcow2", "disk.qcow2")(dir);
  testing::shell("qemu-img snapshot -c before " + q(in(dir, "disk.qcow2")));
  return {"disk.qcow2"};
}

// A monolithicSparse VMDK over a 64 MiB volume whose new clusters start at 32 MiB, where its
// second grain table begins: qemu-img made that table (of zeros), and both grain directories
// here forget it, so that the save must add a table.
std::vector<std::string> vmdk_without_second_grain_table(const std::filesystem::path& dir) {
  const std::string volume = in(dir, "volume.raw");
  const std::string image = in(dir, "disk.vmdk");
  make_volume(volume, "-F 16", 65536, 32 * kMiB);
  testing::shell("qemu-img convert -f raw -O vmdk " + q(volume) + " " + q(image));
  std::string bytes = ct::file_bytes(image);
  const auto grains_per_table = host::load_le(&bytes[44]);
  const auto grain_sectors = host::load_le<std::uint64_t>(&bytes[20]);
  EXPECT_EQ(grains_per_table * grain_sectors * 512, 32 * kMiB) << "one table covers 32 MiB";
  for (const std::size_t directory_field : {48, 56}) {  // the redundant directory, the directory
    const std::uint64_t directory = host::load_le<std::uint64_t>(&bytes[directory_field]) * 512;
    std::memset(&bytes[directory + 4], 0, 4);
  }
  test_support::write_bytes(image, bytes);
  return {"disk.vmdk"};
}

// Where the volume lies on the disk split into 2 GiB extents: CONFIG.SYS ends where the first
// extent does, so the new contents go into the second one and the tables stay in the first.
constexpr std::uint64_t kSplitVolumeOffset = 2048 * kMiB - 2 * kMiB;

std::vector<std::string> two_gb_sparse(const std::filesystem::path& dir) {
  make_fat16(in(dir, "volume.raw"));
  const std::string disk = in(dir, "disk.raw");
  testing::shell("truncate -s 2100M " + q(disk) +
                 " && printf 'label: dos\\nstart=" + std::to_string(kSplitVolumeOffset / 512) +
                 ", size=32768, type=6\\n' | sfdisk -q " + q(disk) +
                 " && dd if=" + q(in(dir, "volume.raw")) + " of=" + q(disk) + " bs=1M seek=" +
                 std::to_string(kSplitVolumeOffset / kMiB) + " conv=notrunc status=none");
  testing::shell("qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + q(disk) +
                 " " + q(in(dir, "disk.vmdk")));
  std::filesystem::remove(disk);
  return {"disk.vmdk", "disk-s001.vmdk", "disk-s002.vmdk"};
}

const std::vector<ImageKind>& image_kinds() {
  static const std::vector<ImageKind> kinds = {
      {.name = "RawFat12", .make = raw("-F 12", 1440), .format = "raw", .qemu_checks = false},
      {.name = "RawFat16", .make = raw("-F 16", 16384), .format = "raw", .qemu_checks = false},
      {.name = "RawFat32",
       .make = raw("-F 32 -s 1", 36 * 1024),
       .format = "raw",
       .qemu_checks = false},
      // qemu-img checks no VHD, and reads no differencing one: there the program's own reading
      // gives fsck.fat the volume.
      {.name = "FixedVhd",
       .make = converted("vpc -o subformat=fixed", "disk.vhd"),
       .format = "vpc",
       .qemu_checks = false,
       .tail_magic = "conectix"},
      {.name = "DynamicVhd",
       .make = converted("vpc -o subformat=dynamic", "disk.vhd"),
       .format = "vpc",
       .qemu_checks = false,
       .tail_magic = "conectix"},
      {.name = "DifferencingVhd",
       .make = differencing_vhd(false),
       .format = "vpc",
       .qemu_checks = false,
       .qemu_reads = false,
       .parents = {"parent.vhd"},
       .tail_magic = "conectix"},
      {.name = "DifferencingVhdOwningBootSector",
       .make = differencing_vhd(true),
       .format = "vpc",
       .qemu_checks = false,
       .qemu_reads = false,
       .parents = {"parent.vhd"},
       .tail_magic = "conectix"},
      {.name = "Qcow2", .make = converted("qcow2", "disk.qcow2"), .format = "qcow2"},
      {.name = "Qcow2SmallTables", .make = qcow2_small_tables, .format = "qcow2"},
      {.name = "Qcow2WithBackingFile",
       .make = qcow2_with_backing,
       .format = "qcow2",
       .parents = {"base.qcow2"}},
      {.name = "Qcow2Compressed", .make = converted("qcow2 -c", "disk.qcow2"), .format = "qcow2"},
      {.name = "Qcow2WithSnapshot", .make = qcow2_with_snapshot, .format = "qcow2"},
      // Subclusters of 2 KiB, which qemu-img convert allocates only where the volume has data.
      {.name = "Qcow2ExtendedL2",
       .make = converted("qcow2 -o extended_l2=on,cluster_size=64k", "disk.qcow2"),
       .format = "qcow2"},
      {.name = "Qcow2ExtendedL2WithBackingFile",
       .make = qcow2_extended_l2_with_backing,
       .format = "qcow2",
       .parents = {"base.qcow2"}},
      {.name = "Qcow2DataFile",
       .make = qcow2_with_data_file("data_file=disk.data", false),
       .format = "qcow2"},
      {.name = "Qcow2DataFileWithBackingFile",
       .make = qcow2_data_file_with_backing,
       .format = "qcow2",
       .parents = {"base.qcow2"}},
      {.name = "Qcow2RawDataFile",
       .make = qcow2_with_data_file("data_file=disk.data,data_file_raw=on", true),
       .format = "qcow2"},
      {.name = "Qcow2DataFileOfExtendedL2Entries",
       .make = qcow2_with_data_file("data_file=disk.data,extended_l2=on,cluster_size=64k", false),
       .format = "qcow2"},
      {.name = "VdiDynamic",
       .make = converted("vdi", "disk.vdi"),
       .format = "vdi",
       .count_may_lead_map = true},
      {.name = "VdiStatic", .make = converted("vdi -o static=on", "disk.vdi"), .format = "vdi"},
      {.name = "DynamicVhdx",
       .make = converted("vhdx -o block_size=1M", "disk.vhdx"),
       .format = "vhdx",
       .log_may_be_pending = true},
      {.name = "FixedVhdx",
       .make = converted("vhdx -o subformat=fixed", "disk.vhdx"),
       .format = "vhdx",
       .log_may_be_pending = true},
      // qemu-img reads no differencing VHDX: the program's own reading gives fsck.fat the volume.
      {.name = "DifferencingVhdx",
       .make = differencing_vhdx(false),
       .format = "vhdx",
       .qemu_checks = false,
       .qemu_reads = false,
       .parents = {"parent.vhdx"}},
      {.name = "DifferencingVhdxOwningSectors",
       .make = differencing_vhdx(true),
       .format = "vhdx",
       .qemu_checks = false,
       .qemu_reads = false,
       .parents = {"parent.vhdx"}},
      {.name = "VmdkMonolithicSparse", .make = converted("vmdk", "disk.vmdk"), .format = "vmdk"},
      {.name = "VmdkSparseAddingAGrainTable",
       .make = vmdk_without_second_grain_table,
       .format = "vmdk"},
      {.name = "VmdkTwoGbMaxExtentSparse",
       .make = two_gb_sparse,
       .format = "vmdk",
       .partition = 1,
       .volume_offset = kSplitVolumeOffset},
      {.name = "VmdkMonolithicFlat",
       .make = converted("vmdk -o subformat=monolithicFlat", "disk.vmdk", {"disk-flat.vmdk"}),
       .format = "vmdk"},
  };
  return kinds;
}

// A file's content, or nothing when the volume has no such file.
std::optional<std::string> content_of(Volume& volume, const std::vector<std::string>& path) {
  const Lookup found = look_up(volume, path);
  if (!found.entry) return std::nullopt;
  FileReader reader(volume, *found.entry);
  std::string content(reader.size(), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const std::size_t n = reader.read(std::span(content).subspan(done));
    if (n == 0) return content.substr(0, done) + "<short>";
    done += n;
  }
  return content;
}

struct Contents {
  std::optional<std::string> autoexec;
  std::optional<std::string> config;
};

// What the program reads from the image, opened as the load opens it.
Contents read_files(RecordedImage& image, const ImageKind& kind) {
  const RecordingOpener opener(image);
  auto disk = container::open_container_on(image.open(0), opener, false);
  Volume volume(*disk, locate_volume(*disk, kind.partition));
  return {content_of(volume, {"AUTOEXEC.BAT"}), content_of(volume, {"CONFIG.SYS"})};
}

// "old", "new", or what else the content is.
std::string version(const std::optional<std::string>& content, const std::string& old_content,
                    const std::string& new_content) {
  if (!content) return "missing";
  if (*content == old_content) return "old";
  if (*content == new_content) return "new";
  return "neither old nor new (" + std::to_string(content->size()) + " bytes)";
}

struct FileToSave {
  std::vector<std::string> path;
  const std::string& content;
};

// A save as the program makes it: one open of the image for writing, and in it for each file in
// turn the plan, then the content.
void save(RecordedImage& image, const ImageKind& kind, const std::vector<FileToSave>& files) {
  const RecordingOpener opener(image);
  auto disk = container::open_container_on(image.open(0), opener, true);
  Volume volume(*disk, locate_volume(*disk, kind.partition));
  for (const FileToSave& file : files) {
    const SavePlan plan = plan_save(volume, file.path);
    commit_save(volume, plan, file.content, kStamp);
  }
}

void save(RecordedImage& image, const ImageKind& kind, const std::vector<std::string>& path,
          const std::string& content) {
  save(image, kind, {FileToSave{path, content}});
}

// The image's files as they were before the recording.
RecordedImage image_of(const RecordedImage& recorded) {
  RecordedImage image;
  for (std::size_t i = 0; i < recorded.file_count(); ++i) {
    image.add_file(recorded.name(i), recorded.original(i));
  }
  return image;
}

// What is wrong with a state as the program reads it, or nothing.
std::string program_judgement(RecordedImage& state, const ImageKind& kind) {
  try {
    const Contents read = read_files(state, kind);
    const std::string autoexec = version(read.autoexec, kOldAutoexec, kNewAutoexec);
    const std::string config = version(read.config, kOldConfig, kNewConfig);
    if ((autoexec != "old" && autoexec != "new") || (config != "old" && config != "new") ||
        (config == "new" && autoexec == "old")) {
      return "AUTOEXEC.BAT " + autoexec + ", CONFIG.SYS " + config;
    }
    // The user saves again after the power cut: the image takes it.
    save(state, kind, {"AUTOEXEC.BAT"}, kLaterAutoexec);
    const Contents later = read_files(state, kind);
    if (later.autoexec != kLaterAutoexec || later.config != read.config) {
      return "a save after it left AUTOEXEC.BAT " +
             version(later.autoexec, kOldAutoexec, kLaterAutoexec) + ", CONFIG.SYS " +
             version(later.config, kOldConfig, kNewConfig);
    }
  } catch (const RunTimeError& e) {
    return "run-time error " + std::to_string(e.number());
  }
  return {};
}

// Whether every line of fsck.fat -n's report is one that a crash may leave: lost clusters, a
// free count or a second FAT copy behind the first.
bool fsck_finds_at_worst_lost_clusters(const std::string& report) {
  static const std::regex allowed(
      "fsck\\.fat .*|FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)( in [0-9]+ chains?)?\\.|"
      "Free cluster summary wrong \\([0-9]+ vs\\. really [0-9]+\\)|  Auto-correcting\\.|"
      "Leaving filesystem unchanged\\.|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters|");
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, allowed)) return false;
  }
  return true;
}

// The files of a state written out for the outside tools. The recorded files are written once;
// each state then rewrites only the stretches that some recorded write covers and what the file
// grew by, since elsewhere every state holds the original bytes.
class StateOnDisk {
 public:
  StateOnDisk(const RecordedImage& recorded, std::filesystem::path dir)
      : recorded_(recorded), dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    for (std::size_t i = 0; i < recorded.file_count(); ++i) {
      test_support::write_bytes(dir_ / recorded.name(i), recorded.original(i));
    }
  }

  void show(const RecordedImage& state) {
    for (std::size_t i = 0; i < state.file_count(); ++i) {
      const std::string& bytes = state.current(i);
      std::fstream file(dir_ / state.name(i), std::ios::in | std::ios::out | std::ios::binary);
      const auto put = [&](std::uint64_t offset, std::size_t length) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data() + offset, static_cast<std::streamsize>(length));
      };
      for (const ct::RecordedEvent& e : recorded_.log()) {
        if (e.file != i || e.flush || e.offset >= bytes.size()) continue;
        put(e.offset, std::min<std::size_t>(e.bytes.size(), bytes.size() - e.offset));
      }
      // What the file grew by, junk where no write covers it, as the replay left it.
      const std::size_t old_end = recorded_.original(i).size();
      if (bytes.size() > old_end) put(old_end, bytes.size() - old_end);
      file.close();
      std::filesystem::resize_file(dir_ / state.name(i), bytes.size());
    }
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  const RecordedImage& recorded_;
  std::filesystem::path dir_;
};

// What qemu-img check and fsck.fat find wrong with a state, or nothing.
std::string tools_judgement(RecordedImage& state, const ImageKind& kind, StateOnDisk& disk) {
  disk.show(state);
  const std::filesystem::path& dir = disk.dir();
  const std::string main = in(dir, state.name(0));
  std::string report;
  if (kind.qemu_checks) {
    // From the image's folder, where qemu-img finds a data file the image names.
    const std::string check = "cd " + q(dir.string()) + " && qemu-img check ";
    int status = shell_status(check + "-f " + kind.format + " " + q(main), report);
    if (kind.log_may_be_pending && status != 0 &&
        report.find("needs to be replayed") != std::string::npos) {
      report.clear();
      status = shell_status(check + "-r all -f " + kind.format + " " + q(main), report);
    }
    // 3: leaks alone, which qemu-img check -r leaks reclaims.
    const bool leaks_only = status == 3 && report.find("leaked clusters") != std::string::npos &&
                            report.find("ERROR") == std::string::npos;
    const bool count_ahead =
        kind.count_may_lead_map && ct::only_a_block_counted_but_unnamed({status, report});
    if (status != 0 && !leaks_only && !count_ahead) return "qemu-img check: " + report;
  }
  std::string guest = main;
  if (kind.format != "raw") {
    guest = in(dir, "guest.raw");
    if (kind.qemu_reads) {
      report.clear();
      if (shell_status("cd " + q(dir.string()) + " && qemu-img convert -f " + kind.format +
                           " -O raw " + q(main) + " " + q(guest),
                       report) != 0) {
        return "qemu-img convert: " + report;
      }
    } else {
      const RecordingOpener opener(state);
      auto disk = container::open_container_on(state.open(0), opener, false);
      test_support::write_bytes(guest, ct::read_all(*disk));
    }
  }
  std::string volume = guest;
  if (kind.volume_offset != 0) {
    volume = in(dir, "volume.raw");
    report.clear();
    shell_status("dd if=" + q(guest) + " of=" + q(volume) +
                     " bs=1M iflag=skip_bytes status=none count=16 skip=" +
                     std::to_string(kind.volume_offset),
                 report);
  }
  report.clear();
  const int status = shell_status("fsck.fat -n " + q(volume), report);
  if ((status != 0 && status != 1) || !fsck_finds_at_worst_lost_clusters(report)) {
    return "fsck.fat -n: " + report;
  }
  return {};
}

// The states qemu-img and fsck.fat judge too, for time: every prefix of the log, and others
// spread evenly, up to `others` of them.
std::vector<bool> judged_by_tools(const std::vector<PowerCut>& cuts, std::size_t others) {
  std::vector<bool> judged(cuts.size());
  std::size_t more = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    judged[i] = cuts[i].prefix();
    if (!cuts[i].prefix()) ++more;
  }
  const std::size_t step = std::max<std::size_t>(1, more / std::max<std::size_t>(others, 1));
  std::size_t seen = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (!cuts[i].prefix() && seen++ % step == 0) judged[i] = true;
  }
  return judged;
}

class PowerCutSaveTest : public ::testing::TestWithParam<ImageKind> {};

// The files `kind` makes, recorded from here on.
RecordedImage made_image(const ImageKind& kind, const ScratchDir& scratch) {
  const std::filesystem::path made = scratch.path("made");
  std::filesystem::create_directories(made);
  RecordedImage image;
  for (const std::string& name : kind.make(made)) {
    image.add_file(name, ct::file_bytes(in(made, name)));
  }
  return image;
}

// Judges each state a power cut during what `image` recorded may leave: `judge` (the program's
// reading, which may save into the state) every one, and the outside tools a sample. The first
// few states found wrong fail the test.
void judge_every_power_cut(const RecordedImage& image, const ImageKind& kind,
                           const ScratchDir& scratch,
                           const std::function<std::string(RecordedImage&)>& judge) {
  for (const ct::RecordedEvent& event : image.log()) {
    for (const std::string& parent : kind.parents) {
      ASSERT_NE(image.name(event.file), parent) << "a parent is written";
    }
  }
  const std::vector<PowerCut> cuts =
      ct::power_cuts(image.log(), {.random_subsets = 300, .seed = 1});
  const std::vector<bool> tools = judged_by_tools(cuts, 30);
  StateOnDisk on_disk(image, scratch.path("state"));
  // One image takes each state in turn: a copy of the files for each would cost more than the
  // judging.
  RecordedImage state = image_of(image);
  int failures = 0;
  for (std::size_t i = 0; i < cuts.size() && failures < 3; ++i) {
    ct::replay(image, cuts[i], state);
    std::string wrong;
    const std::string& main = state.current(0);
    if (!kind.tail_magic.empty() &&
        (main.size() < 512 ||
         main.compare(main.size() - 512, kind.tail_magic.size(), kind.tail_magic) != 0)) {
      wrong = "the file does not end in " + kind.tail_magic;
    }
    // The tools judge it before the program saves into it.
    if (wrong.empty() && tools[i]) wrong = tools_judgement(state, kind, on_disk);
    if (wrong.empty()) wrong = judge(state);
    if (!wrong.empty()) {
      ++failures;
      ADD_FAILURE() << kind.name << ", power cut " << ct::describe(image, cuts[i]) << ": " << wrong;
    }
  }
}

TEST_P(PowerCutSaveTest, EveryStateAPowerCutMayLeaveHoldsEachFileWhollyOldOrNew) {
  const ImageKind& kind = GetParam();
  const ScratchDir scratch;
  RecordedImage image = made_image(kind, scratch);
  ASSERT_FALSE(::testing::Test::HasFailure());

  const Contents before = read_files(image, kind);
  ASSERT_EQ(before.autoexec, kOldAutoexec);
  ASSERT_EQ(before.config, kOldConfig);
  save(image, kind, {{{"AUTOEXEC.BAT"}, kNewAutoexec}, {{"CONFIG.SYS"}, kNewConfig}});
  const Contents after = read_files(image, kind);
  ASSERT_EQ(after.autoexec, kNewAutoexec);
  ASSERT_EQ(after.config, kNewConfig);
  judge_every_power_cut(image, kind, scratch,
                        [&](RecordedImage& state) { return program_judgement(state, kind); });
}

// The save as File > Save makes it after an edit of AUTOEXEC.BAT alone: CONFIG.SYS, saved with
// the bytes it holds, keeps its clusters and gets only its entry's new time, unflushed. Every
// state holds it as it was, and fsck.fat and qemu-img check find no more than after the other
// save, on a raw volume and in the containers whose tables a save changes most.
TEST(PowerCutUnchangedFileTest, AFileSavedUnchangedIsWholeInEveryState) {
  for (const ImageKind& kind : image_kinds()) {
    const std::string name = kind.name;
    if (name != "RawFat16" && name != "DynamicVhd" && name != "Qcow2") continue;
    SCOPED_TRACE(name);
    const ScratchDir scratch;
    RecordedImage image = made_image(kind, scratch);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto config_cluster = [&] {
      const RecordingOpener opener(image);
      auto disk = container::open_container_on(image.open(0), opener, false);
      Volume volume(*disk, locate_volume(*disk, kind.partition));
      return look_up(volume, {"CONFIG.SYS"}).entry->first_cluster;
    };
    const std::uint32_t first = config_cluster();
    save(image, kind, {{{"AUTOEXEC.BAT"}, kNewAutoexec}, {{"CONFIG.SYS"}, kOldConfig}});
    EXPECT_EQ(config_cluster(), first) << "CONFIG.SYS kept its clusters";
    const Contents after = read_files(image, kind);
    ASSERT_EQ(after.autoexec, kNewAutoexec);
    ASSERT_EQ(after.config, kOldConfig);
    judge_every_power_cut(image, kind, scratch,
                          [&](RecordedImage& state) { return program_judgement(state, kind); });
  }
}

// The bytes of the 512-byte sectors of the image's files that the recording changed: what no
// save could leave unwritten (sectors past a file's old end count where they are not zero).
std::uint64_t changed_sector_bytes(const RecordedImage& image) {
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < image.file_count(); ++i) {
    const std::string_view before = image.original(i);
    const std::string_view after = image.current(i);
    for (std::size_t at = 0; at < after.size(); at += 512) {
      const std::string_view now = after.substr(at, 512);
      if (at < before.size() ? now != before.substr(at, 512)
                             : now.find_first_not_of('\0') != std::string_view::npos) {
        changed += now.size();
      }
    }
  }
  return changed;
}

// A save with AUTOEXEC.BAT changed and CONFIG.SYS not writes at most 1.3 times the sectors it
// changes: the new content's clusters, their FAT and directory sectors, and no copy of the file
// that did not change. What is above the floor is the FAT sector written again when the old
// chain is given back, the rest of the last content cluster, and the unchanged file's new time.
TEST(SaveBytesTest, ASaveWritesLittleMoreThanTheSectorsItChanges) {
  for (const ImageKind& kind : image_kinds()) {
    const std::string name = kind.name;
    if (name != "RawFat16" && name != "RawFat32" && name != "FixedVhd") continue;
    SCOPED_TRACE(name);
    const ScratchDir scratch;
    RecordedImage image = made_image(kind, scratch);
    ASSERT_FALSE(::testing::Test::HasFailure());
    save(image, kind, {{{"AUTOEXEC.BAT"}, kNewAutoexec}, {{"CONFIG.SYS"}, kOldConfig}});
    std::uint64_t written = 0;
    for (const ct::RecordedEvent& event : image.log()) written += event.bytes.size();
    const std::uint64_t floor = changed_sector_bytes(image);
    ASSERT_GT(floor, kNewAutoexec.size());
    EXPECT_LE(written * 10, floor * 13) << written << " bytes written, " << floor << " changed";
  }
}

std::string kind_name(const ::testing::TestParamInfo<ImageKind>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Containers, PowerCutSaveTest, ::testing::ValuesIn(image_kinds()),
                         kind_name);

// A floppy whose directory DOS has its one cluster full of files, all but "." and "..": a
// file created there grows it by a cluster, which the directory's chain reaches as soon as the
// FAT does, before the new entry is written. The free clusters after them held a deleted file,
// so a cluster taken and not yet cleared holds its bytes.
constexpr int kFilesInFullDirectory = 14;
std::string directory_file(int n) {
  return "F" + std::to_string(10 + n) + ".TXT";
}

std::vector<std::string> floppy_with_full_directory(const std::filesystem::path& dir) {
  const std::string image = in(dir, "disk.img");
  testing::shell("mkfs.fat -C -F 12 " + q(image) + " 1440 && mmd -i " + q(image) + " ::DOS");
  for (int n = 0; n < kFilesInFullDirectory; ++n) {
    testing::put_file(image, "DOS/" + directory_file(n), text_of(directory_file(n), 700));
  }
  testing::put_file(image, "JUNK.DAT", text_of("deleted", 40000));
  testing::shell("mdel -i " + q(image) + " ::JUNK.DAT");
  return {"disk.img"};
}

TEST(PowerCutDirectoryTest, AFileThatGrowsItsDirectoryIsThereWhollyOrNotAtAll) {
  const ImageKind kind{.name = "FloppyWithFullDirectory",
                       .make = floppy_with_full_directory,
                       .format = "raw",
                       .qemu_checks = false};
  const ScratchDir scratch;
  RecordedImage image = made_image(kind, scratch);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int slots_before = kFilesInFullDirectory + 2;  // with "." and ".."
  // What the directory holds, read through the program.
  const auto listing = [&](RecordedImage& disk) {
    const RecordingOpener opener(disk);
    auto device = container::open_container_on(disk.open(0), opener, false);
    Volume volume(*device, locate_volume(*device));
    std::string wrong;
    for (int n = 0; n < kFilesInFullDirectory; ++n) {
      if (content_of(volume, {"DOS", directory_file(n)}) != text_of(directory_file(n), 700)) {
        wrong += " " + directory_file(n) + " changed;";
      }
    }
    const auto created = content_of(volume, {"DOS", "AUTOEXEC.BAT"});
    if (created && created != kNewAutoexec) wrong += " AUTOEXEC.BAT is neither absent nor new;";
    // Every slot in use, up to the end marker: garbage in a cluster the directory reaches would
    // be more of them.
    int used = 0;
    for_each_slot(volume, directory_of(volume, *look_up(volume, {"DOS"}).entry),
                  [&](std::uint64_t, const char* slot) {
                    const SlotKind kind = slot_kind(slot);
                    if (kind != SlotKind::kDeleted && kind != SlotKind::kEnd) ++used;
                    return kind != SlotKind::kEnd;
                  });
    if (used != slots_before + (created ? 1 : 0)) {
      wrong += " the directory has " + std::to_string(used) + " slots in use;";
    }
    return wrong;
  };
  ASSERT_EQ(listing(image), "");
  save(image, kind, {"DOS", "AUTOEXEC.BAT"}, kNewAutoexec);
  ASSERT_EQ(listing(image), "");
  judge_every_power_cut(image, kind, scratch, [&](RecordedImage& state) -> std::string {
    try {
      return listing(state);
    } catch (const RunTimeError& e) {
      return "run-time error " + std::to_string(e.number());
    }
  });
}

}  // namespace
}  // namespace bootduet::disk::fat
