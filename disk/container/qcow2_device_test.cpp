// Writes through tables that contradict each other or the image's reference counts are refused
// before any byte of the file changes; clusters that are truly shared are copied first, and
// zero clusters read as zeros whatever lies beneath them.
#include "disk/container/qcow2_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "disk/container/qcow2_header.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/qcow2_test_layout.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {
namespace {

using testing::Qcow2TestLayout;

std::string image_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a command printed, its errors with it.
std::string output_of(const std::string& command) {
  return testing::run_for_status(command).output;
}

// A 1 MB disk of 512-byte clusters whose first eight hold 7s; one L2 table covers 64 clusters.
std::string written_image(const test_support::ScratchDir& dir) {
  const std::string image = dir.path("disk.qcow2").string();
  EXPECT_EQ(std::system(("qemu-img create -q -f qcow2 -o cluster_size=512 " + image +
                         " 1M && qemu-io -c 'write -P 7 0 4096' " + image + " >/dev/null")
                            .c_str()),
            0);
  return image_bytes(image);
}

// The disk of an image held in memory, and the memory, to compare.
struct OpenImage {
  explicit OpenImage(const std::string& bytes, std::unique_ptr<BlockDevice> backing = nullptr) {
    auto owned = std::make_unique<MemoryDevice>(bytes);
    file = owned.get();
    const Qcow2Header header = read_qcow2_header(*file);
    disk = std::make_unique<Qcow2Device>(std::move(owned), header, std::move(backing));
  }
  std::string file_bytes() const {
    std::string out(file->size(), '\0');
    file->read(0, out);
    return out;
  }
  std::string read(std::uint64_t offset, std::size_t bytes) {
    std::string out(bytes, '\0');
    disk->read(offset, out);
    return out;
  }
  MemoryDevice* file;
  std::unique_ptr<Qcow2Device> disk;
};

struct Damage {
  const char* what;
  std::uint64_t written_cluster;  // the guest cluster the write goes to
  void (*damage)(std::string& bytes, const Qcow2TestLayout& at);
};

TEST(Qcow2Claims, TablesThatClaimTooMuchAreRefusedBeforeAnyByteIsWritten) {
  test_support::ScratchDir dir;
  const std::string made = written_image(dir);
  for (const Damage& c : {
           // The allocator would hand the cluster out and the write would land on the 7s.
           Damage{"a data cluster in use counted 0", 20,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    at.set_count(b, at.host_cluster(b, 0), 0);
                  }},
           Damage{"an L2 table in use counted 0", 20,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    at.set_count(b, at.get(b, at.l1_entry(0)) / at.cluster_size % (1 << 20), 0);
                  }},
           // Counted once, so written in place: through guest cluster 1 into guest cluster 0.
           Damage{"two L2 entries name one cluster counted once", 1,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    at.put(b, at.l2_entry(b, 1), at.get(b, at.l2_entry(b, 0)));
                  }},
           Damage{"an L2 table on a refcount block counted twice", 20,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    at.put(b, at.l1_entry(64), at.refcount_block);
                    at.set_count(b, at.refcount_block / at.cluster_size, 2);
                  }},
           Damage{"a data cluster on the L1 table counted twice", 20,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    at.put(b, at.l2_entry(b, 1), at.l1);
                    at.set_count(b, at.l1 / at.cluster_size, 2);
                  }},
           Damage{"a guest cluster that is its own L2 table", 3,
                  [](std::string&b, const Qcow2TestLayout&at) {
                    const std::uint64_t l2 = at.get(b, at.l1_entry(0)) & kQcow2EntryOffsetMask;
                    at.put(b, at.l2_entry(b, 3), l2 | kQcow2Copied);
                  }},
       }) {
    SCOPED_TRACE(c.what);
    std::string bytes = made;
    c.damage(bytes, Qcow2TestLayout(bytes));
    OpenImage image(bytes);
    EXPECT_EQ(test_support::error_of(
                  [&] { image.disk->write(c.written_cluster * 512, std::string(512, 'x')); }),
              57);
    EXPECT_TRUE(image.file_bytes() == bytes) << "the image changed";
  }
}

// One compressed cluster, guest cluster 9, whose descriptor says it runs a sector further than
// the file: its bytes inflate, and a new cluster at the file's end would be its second sector.
TEST(Qcow2Claims, ACompressedClusterThatRunsPastTheFilesEndIsDamageToReadAndToWrite) {
  test_support::ScratchDir dir;
  const std::string raw = dir.path("disk.raw").string();
  const std::string image = dir.path("disk.qcow2").string();
  std::ofstream(raw, std::ios::binary) << std::string(9 * 512, '\0') << std::string(512, 'x')
                                       << std::string((1 << 20) - 10 * 512, '\0');
  ASSERT_EQ(
      std::system(
          ("qemu-img convert -c -f raw -O qcow2 -o cluster_size=512 " + raw + " " + image).c_str()),
      0);
  std::string bytes = image_bytes(image);
  const Qcow2TestLayout at(bytes);
  const std::uint64_t entry = at.get(bytes, at.l2_entry(bytes, 9));
  ASSERT_NE(entry & kQcow2Compressed, 0u);
  // 512-byte clusters: bit 61 is the one bit of further sectors.
  ASSERT_EQ((entry & ((std::uint64_t{1} << 61) - 1)) + 512, bytes.size());
  at.put(bytes, at.l2_entry(bytes, 9), entry | std::uint64_t{1} << 61);
  OpenImage disk(bytes);
  EXPECT_EQ(test_support::error_of([&] { disk.read(9 * 512, 512); }), 57);
  EXPECT_EQ(test_support::error_of([&] { disk.disk->write(20 * 512, std::string(512, 'n')); }), 57);
  EXPECT_TRUE(disk.file_bytes() == bytes) << "the image changed";
}

TEST(Qcow2Claims, AClusterTwoEntriesShareAndCountTwiceIsCopiedBeforeTheWrite) {
  test_support::ScratchDir dir;
  std::string bytes = written_image(dir);
  const Qcow2TestLayout at(bytes);
  const std::uint64_t shared = at.get(bytes, at.l2_entry(bytes, 0)) & ~kQcow2Copied;
  at.put(bytes, at.l2_entry(bytes, 0), shared);
  at.put(bytes, at.l2_entry(bytes, 1), shared);
  at.set_count(bytes, shared / 512, 2);
  OpenImage image(bytes);
  image.disk->write(512 + 100, std::string(50, 'x'));
  EXPECT_EQ(image.read(0, 512), std::string(512, '\7'));
  EXPECT_EQ(image.read(512, 512),
            std::string(100, '\7') + std::string(50, 'x') + std::string(362, '\7'));
  EXPECT_EQ(image.file_bytes().substr(shared, 512), std::string(512, '\7'));
}

// Zero clusters (flag bit 0 of the L2 entry), with and without a cluster of their own, over a
// backing file of other bytes.
TEST(Qcow2ZeroClusters, ReadAsZerosOverTheBackingFileAndTakeWrites) {
  test_support::ScratchDir dir;
  const std::string base = dir.path("base.raw").string();
  const std::string image = dir.path("disk.qcow2").string();
  std::ofstream(base, std::ios::binary) << std::string(1 << 20, 'B');
  ASSERT_EQ(
      std::system(("qemu-img create -q -f qcow2 -o cluster_size=512 -F raw -b base.raw " + image +
                   " && qemu-io -c 'write -z 0 4096' -c 'write -P 5 8192 4096'"
                   " -c 'write -z 8192 4096' " +
                   image + " >/dev/null")
                      .c_str()),
      0);
  const std::string bytes = image_bytes(image);
  const Qcow2TestLayout at(bytes);
  ASSERT_EQ(at.get(bytes, at.l2_entry(bytes, 0)), 1u) << "not a zero cluster without a cluster";
  ASSERT_EQ(at.get(bytes, at.l2_entry(bytes, 16)) & 1, 1u);
  ASSERT_NE(at.host_cluster(bytes, 16), 0u) << "not a zero cluster with a cluster";
  OpenImage disk(bytes, std::make_unique<MemoryDevice>(std::string(1 << 20, 'B')));
  EXPECT_EQ(disk.read(0, 4096), std::string(4096, '\0'));
  EXPECT_EQ(disk.read(4096, 4096), std::string(4096, 'B'));
  EXPECT_EQ(disk.read(8192, 4096), std::string(4096, '\0'));

  disk.disk->write(1000, std::string(100, 'w'));
  disk.disk->write(9000, std::string(100, 'v'));
  std::string expected = std::string(1000, '\0') + std::string(100, 'w') + std::string(2996, '\0') +
                         std::string(4096, 'B') + std::string(808, '\0') + std::string(100, 'v') +
                         std::string(3188, '\0');
  EXPECT_TRUE(disk.read(0, 12288) == expected);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << disk.file_bytes();
  const std::string check = output_of("qemu-img check " + image);
  EXPECT_NE(check.find("No errors were found on the image."), std::string::npos) << check;
  EXPECT_EQ(check.find("leaked"), std::string::npos) << check;
  ASSERT_EQ(std::system(
                ("qemu-img convert -O raw " + image + " " + dir.path("out.raw").string()).c_str()),
            0);
  EXPECT_TRUE(image_bytes(dir.path("out.raw").string()).substr(0, 12288) == expected);
}

}  // namespace
}  // namespace bootduet::disk::container
