// Extended L2 entries and external data files, as QEMU makes them: the disk reads as qemu-img
// reads it, and writes of every shape (within an allocated subcluster, across into unallocated or
// zero ones, into clusters not yet allocated, across cluster boundaries) read back and leave an
// image qemu-img checks clean and converts to the same disk. A raw data file stays the raw disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/qcow2_test_layout.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {
namespace {

using testing::file_bytes;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kDiskBytes = 1024 * kKiB;

struct ImageSetup {
  const char* name;
  const char* create;  // qemu-img create's options for disk.qcow2, in the scratch directory
  const char* io;      // qemu-io's commands on it
  bool raw_data_file = false;
};

// Subclusters are 2 KiB in clusters of 64 KiB. Cluster 0 has subcluster 2 allocated, cluster 1
// subclusters 3 to 5 zero and nothing allocated, clusters 3 and 4 a run of 64 KiB across them,
// and cluster 6 is all zero.
constexpr const char* kSubclusterWrites =
    "-c 'write -P 1 4k 2k' -c 'write -z 70k 6k' -c 'write -P 2 200k 64k' -c 'write -z 384k 64k'";
constexpr const char* kClusterWrites =
    "-c 'write -P 1 4k 2k' -c 'write -z 128k 64k' -c 'write -P 2 200k 64k'";
// Clusters 0 and 1 written, then zeroed: in a data file each keeps its place, and cluster 0's is
// offset 0, named by an entry whose only sign of it is the flag that the image owns it.
constexpr const char* kZeroedClusterWrites =
    "-c 'write -P 1 0 128k' -c 'write -z 0 128k' -c 'write -z 128k 64k' -c 'write -P 2 200k 64k'";

const std::vector<ImageSetup>& setups() {
  static const std::vector<ImageSetup> all = {
      {"extended L2 over a backing file", "-o extended_l2=on,cluster_size=64k -F raw -b base.raw",
       kSubclusterWrites},
      {"extended L2", "-o extended_l2=on,cluster_size=64k", kSubclusterWrites},
      {"extended L2 of 16 KiB clusters over a backing file",
       "-o extended_l2=on,cluster_size=16k -F raw -b base.raw", kSubclusterWrites},
      {"data file", "-o data_file=disk.data", kClusterWrites},
      {"data file of zeroed clusters", "-o data_file=disk.data", kZeroedClusterWrites},
      {"raw data file", "-o data_file=disk.data,data_file_raw=on", kClusterWrites, true},
      {"data file of extended L2 entries", "-o data_file=disk.data,extended_l2=on,cluster_size=64k",
       kSubclusterWrites},
      {"data file over a backing file", "-o data_file=disk.data -F raw -b base.raw",
       kClusterWrites},
  };
  return all;
}

struct Write {
  std::uint64_t offset;
  std::uint64_t length;
  char byte;
};

// Each lands somewhere else in the layouts above.
const std::vector<Write>& writes() {
  static const std::vector<Write> all = {
      {4 * kKiB + 100, 300, 'a'},    // within an allocated subcluster
      {6 * kKiB - 10, 20, 'b'},      // from it into an unallocated one
      {20 * kKiB + 7, 5000, 'c'},    // unallocated subclusters of an allocated cluster
      {70 * kKiB + 1000, 100, 'd'},  // a zero subcluster of an unallocated cluster
      {64 * kKiB - 100, 200, 'e'},   // across a cluster boundary
      {300 * kKiB + 3, 3000, 'f'},   // a cluster never allocated
      {390 * kKiB, 512, 'g'},        // a zero cluster
      {kDiskBytes - 512, 512, 'h'},  // the last sector
      {128 * kKiB, 64 * kKiB, 'i'},  // a whole cluster
      {20 * kKiB + 2000, 100, 'j'},  // again where the third write filled
  };
  return all;
}

std::string run(const std::string& command) {
  return testing::run(command);
}

std::string check_of(const std::string& command) {
  return testing::run_for_status(command).output;
}

TEST(Qcow2SubclustersAndDataFiles, ReadAsQemuImgDoesAndTakeWritesItReadsBack) {
  for (const ImageSetup& s : setups()) {
    SCOPED_TRACE(s.name);
    test_support::ScratchDir dir;
    const std::string in = "cd " + dir.root().string() + " && ";
    dir.write("base.raw", std::string(kDiskBytes, 'B'));
    run(in + "qemu-img create -q -f qcow2 " + s.create + " disk.qcow2 1M && qemu-io " + s.io +
        " disk.qcow2 >/dev/null");
    const std::string image = dir.path("disk.qcow2").string();
    run(in + "qemu-img convert -O raw disk.qcow2 before.raw");
    std::string model = file_bytes(dir.path("before.raw").string());
    ASSERT_EQ(model.size(), kDiskBytes);
    {
      auto disk = testing::open_image(image, false);
      ASSERT_TRUE(testing::read_all(*disk) == model) << "read otherwise than qemu-img reads";
    }
    {
      auto disk = testing::open_image(image, true);
      for (const Write& w : writes()) {
        const std::string bytes(w.length, w.byte);
        disk->write(w.offset, bytes);
        model.replace(w.offset, w.length, bytes);
      }
      disk->flush();
      EXPECT_TRUE(testing::read_all(*disk) == model) << "the writes do not read back";
    }
    const std::string check = check_of(in + "qemu-img check disk.qcow2");
    EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
    EXPECT_EQ(check.find("leaked"), std::string::npos) << check;
    run(in + "qemu-img convert -O raw disk.qcow2 after.raw");
    EXPECT_TRUE(file_bytes(dir.path("after.raw").string()) == model)
        << "qemu-img reads another disk";
    if (s.raw_data_file) {
      EXPECT_TRUE(file_bytes(dir.path("disk.data").string()) == model)
          << "the raw data file is not the disk";
      const std::string info = run(in + "qemu-img info disk.qcow2");
      EXPECT_NE(info.find("data file raw: true"), std::string::npos) << info;
    }
  }
}

// The 16-byte L2 entry of guest cluster `cluster` in the first L2 table, and its bitmap's offset.
std::uint64_t extended_entry(const std::string& bytes, std::uint64_t cluster) {
  const testing::Qcow2TestLayout at(bytes);
  return (at.get(bytes, at.l1) & kQcow2EntryOffsetMask) + cluster * 16;
}

struct Damage {
  const char* what;
  const char* create;
  const char* io;
  void (*damage)(std::string& bytes);
  bool read_fails;  // else the write does
};

// Entries that contradict themselves or the data file are refused before any byte of either
// file changes.
TEST(Qcow2SubclustersAndDataFiles, ContradictoryEntriesAreDamageAndNothingIsWritten) {
  for (const Damage& c : {
           Damage{"a subcluster both allocated and zero", "-o extended_l2=on,cluster_size=64k",
                  "-c 'write -P 1 4k 2k'",
                  [](std::string& b) {
                    const std::uint64_t e = extended_entry(b, 0);
                    host::store_be_bytes(b.data() + e + 8, 8,
                                         host::load_be_bytes(b.data() + e + 8, 8) | 4ull << 32);
                  },
                  true},
           Damage{"allocated subclusters without a host cluster",
                  "-o extended_l2=on,cluster_size=64k", "-c 'write -P 1 4k 2k'",
                  [](std::string& b) {
                    host::store_be_bytes(b.data() + extended_entry(b, 1) + 8, 8, 1);
                  },
                  true},
           Damage{"a raw data file mapped elsewhere than the guest offset",
                  "-o data_file=disk.data,data_file_raw=on", "-c 'write -P 1 0 4k'",
                  [](std::string& b) {
                    const testing::Qcow2TestLayout at(b);
                    at.put(b, at.l2_entry(b, 3), kQcow2Copied | 5 * 65536);
                  },
                  false},
           Damage{"two entries naming one cluster of the data file", "-o data_file=disk.data",
                  "-c 'write -P 1 0 4k' -c 'write -P 2 64k 4k'",
                  [](std::string& b) {
                    const testing::Qcow2TestLayout at(b);
                    at.put(b, at.l2_entry(b, 1), at.get(b, at.l2_entry(b, 0)));
                  },
                  false},
           // The next cluster allocated would be written where guest cluster 0 is kept.
           Damage{"the guest offset of an unallocated cluster named by another entry",
                  "-o data_file=disk.data", "-c 'write -P 1 0 4k'",
                  [](std::string& b) {
                    const testing::Qcow2TestLayout at(b);
                    at.put(b, at.l2_entry(b, 0), kQcow2Copied | 65536);
                  },
                  false},
       }) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir;
    const std::string image = dir.path("disk.qcow2").string();
    run("cd " + dir.root().string() + " && qemu-img create -q -f qcow2 " + c.create +
        " disk.qcow2 1M && qemu-io " + c.io + " disk.qcow2 >/dev/null");
    std::string bytes = file_bytes(image);
    c.damage(bytes);
    dir.write("disk.qcow2", bytes);
    const std::string data_before = dir.read("disk.data").value_or("");
    auto disk = testing::open_image(image, true);
    if (c.read_fails) {
      EXPECT_EQ(test_support::error_of([&] { testing::read_all(*disk); }), 57);
    }
    EXPECT_EQ(test_support::error_of([&] { disk->write(65536 + 100, std::string(100, 'x')); }), 57);
    disk.reset();
    EXPECT_TRUE(file_bytes(image) == bytes) << "the image changed";
    EXPECT_TRUE(dir.read("disk.data").value_or("") == data_before) << "the data file changed";
  }
}

// A data file that is the image itself or its backing file would have the save write the guest
// disk over the image's tables or into a file only ever read: refused at the load, for reading as
// for writing.
TEST(Qcow2SubclustersAndDataFiles, ADataFileThatIsTheImageOrItsBackingFileIsRefused) {
  test_support::ScratchDir dir;
  const std::string in = "cd " + dir.root().string() + " && ";
  run(in + "qemu-img create -q -f qcow2 -o data_file=self.qcow2 made.qcow2 1M && mv made.qcow2 " +
      "self.qcow2");
  // qemu-img makes the data file anew: the base's bytes come after as well.
  dir.write("base.raw", std::string(kDiskBytes, 'B'));
  run(in + "qemu-img create -q -f qcow2 -o data_file=base.raw -F raw -b base.raw over.qcow2 1M");
  dir.write("base.raw", std::string(kDiskBytes, 'B'));
  for (const char* name : {"self.qcow2", "over.qcow2"}) {
    SCOPED_TRACE(name);
    const std::string image = dir.path(name).string();
    const std::string before = file_bytes(image);
    for (const bool writable : {false, true}) {
      EXPECT_EQ(test_support::error_of([&] { testing::open_image(image, writable); }), 72);
    }
    EXPECT_TRUE(file_bytes(image) == before) << "the image changed";
  }
  EXPECT_TRUE(file_bytes(dir.path("base.raw").string()) == std::string(kDiskBytes, 'B'));
}

}  // namespace
}  // namespace bootduet::disk::container
