// Allocation past what the refcount table covers: new refcount blocks and a larger table at the
// end of the file, all of them counted, as qemu-img check judges.
#include "disk/container/qcow2_refcounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "disk/container/qcow2_header.h"
#include "disk/container/testing/container_test_images.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {

using host::load_be_bytes;
namespace {

// The file without its flushes: thousands of allocations, each flushed, would take seconds.
class UnflushedFile final : public BlockDevice {
 public:
  explicit UnflushedFile(FdDevice& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override { file_.read(offset, out); }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    file_.write(offset, bytes);
  }
  void flush() override {}

 private:
  FdDevice& file_;
};

// What a command printed, its errors with it.
std::string output_of(const std::string& command) {
  return testing::run_for_status(command).output;
}

TEST(Qcow2Refcounts, AllocationGrowsTheBlocksAndTheTableAndCountsThemAll) {
  test_support::ScratchDir dir;
  const std::string image = dir.path("disk.qcow2").string();
  // 512-byte clusters of 64-bit counts: a block counts 64 clusters, the first table 64 blocks.
  output_of("qemu-img create -q -f qcow2 -o cluster_size=512,refcount_bits=64 " + image + " 8M");
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  FdDevice file(fd, static_cast<std::uint64_t>(st.st_size));
  UnflushedFile unflushed(file);
  const Qcow2Header header = read_qcow2_header(file);
  ASSERT_EQ(header.refcount_table_clusters, 1u);
  Qcow2Refcounts counts(unflushed, header);
  constexpr int kAllocations = 5000;  // past the 4096 clusters the first table covers
  const std::string zeros(512, '\0');
  std::set<std::uint64_t> handed_out;
  for (int i = 0; i < kAllocations; ++i) {
    const std::uint64_t cluster = counts.allocate();
    // Never one handed out before (the old table's cluster may come back once it is free).
    ASSERT_TRUE(handed_out.insert(cluster).second) << cluster;
    ASSERT_EQ(counts.count(cluster), 1u);
    unflushed.write(cluster * 512, zeros);
  }
  char field[12];
  file.read(kQcow2RefcountTableField, field);
  EXPECT_GT(load_be_bytes(field + 8, 4), 1u) << "the table did not grow";
  // Every cluster allocated is counted once and referenced by nothing: leaks, and nothing worse.
  const std::string check = output_of("qemu-img check " + image);
  EXPECT_NE(check.find(std::to_string(kAllocations) + " leaked clusters were found"),
            std::string::npos)
      << check;
  EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
}

// Counts narrower than a byte lie from the lowest bit up, wider ones big-endian: QEMU reads every
// count this writes, raised and lowered beside counts that stay.
TEST(Qcow2Refcounts, CountsOfEveryWidthAreWhereQemuReadsThem) {
  for (const int bits : {1, 2, 4, 8, 16, 32, 64}) {
    SCOPED_TRACE(bits);
    test_support::ScratchDir dir;
    const std::string image = dir.path("disk.qcow2").string();
    output_of("qemu-img create -q -f qcow2 -o cluster_size=512,refcount_bits=" +
              std::to_string(bits) + " " + image + " 8M");
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    FdDevice file(fd, static_cast<std::uint64_t>(st.st_size));
    UnflushedFile unflushed(file);
    Qcow2Refcounts counts(unflushed, read_qcow2_header(file));
    const std::uint64_t first_free = static_cast<std::uint64_t>(st.st_size) / 512;
    // Enough for a new block at every width: a block of 64-bit counts covers 64 clusters.
    std::vector<std::uint64_t> allocated;
    for (int i = 0; i < 100; ++i) {
      allocated.push_back(counts.allocate());
      unflushed.write(allocated.back() * 512, std::string(512, '\0'));
    }
    // Every third lowered again, between neighbours that stay counted.
    std::uint64_t released = 0;
    for (std::size_t i = 0; i < allocated.size(); i += 3, ++released) counts.release(allocated[i]);
    for (std::size_t i = 0; i < allocated.size(); ++i)
      ASSERT_EQ(counts.count(allocated[i]), i % 3 == 0 ? 0u : 1u) << allocated[i];
    for (std::uint64_t c = 0; c < first_free; ++c) EXPECT_EQ(counts.count(c), 1u) << c;
    const std::string check = output_of("qemu-img check " + image);
    EXPECT_NE(
        check.find(std::to_string(allocated.size() - released) + " leaked clusters were found"),
        std::string::npos)
        << check;
    EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
  }
}

}  // namespace
}  // namespace bootduet::disk::container
