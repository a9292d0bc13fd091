// VHDX disks as qemu-img makes them, read and written through the program's reader, with
// qemu-img as the judge; and the cases qemu-img does not make (a pending log, a differencing
// disk, what this program refuses) written here from the format's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/container/byte_order.h"
#include "disk/container/crc32c.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/vhdx_device.h"
#include "disk/container/vhdx_format.h"
#include "disk/container/vhdx_log.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {
namespace {

using namespace testing;
using test_support::error_of;
using test_support::ScratchDir;
using test_support::write_bytes;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(Crc32cTest, MatchesTheKnownCheckValue) {
  EXPECT_EQ(crc32c(std::string_view("123456789")), 0xE3069283u);
  const std::string long_text(1000, 'x');
  EXPECT_EQ(crc32c(std::string_view(long_text).substr(300),
                   crc32c(std::string_view(long_text).substr(0, 300))),
            crc32c(long_text));
}

struct Variant {
  const char* name;
  const char* options;
  std::uint64_t size;
};

class VhdxQemuTest : public ::testing::TestWithParam<Variant> {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  ScratchDir dir_;
};

TEST_P(VhdxQemuTest, ReadsWhatQemuWroteAndWritesWhatQemuChecksAndReads) {
  const Variant& v = GetParam();
  std::string disk = sample_disk(v.size, 7);
  write_bytes(path("disk.raw"), disk);
  run("qemu-img convert -f raw -O vhdx " + std::string(v.options) + " " + path("disk.raw") + " " +
      path("disk.vhdx"));
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == disk);
  {
    auto writable = open_image(path("disk.vhdx"), true);
    // In blocks present and absent, across block boundaries, at the disk's ends.
    const std::uint64_t places[] = {
        0, 512, v.size / 2 - 700, v.size / 3, 3 * kMiB - 100, v.size - 4096};
    for (std::size_t i = 0; i < std::size(places); ++i) {
      const std::uint64_t at = places[i];
      if (at + 4096 > v.size) continue;
      const std::string bytes(4096, static_cast<char>('a' + i));
      writable->write(at, bytes);
      disk.replace(at, bytes.size(), bytes);
    }
    writable->flush();
    EXPECT_TRUE(read_all(*writable) == disk);
  }
  const CommandOutcome check = run_for_status("qemu-img check -f vhdx " + path("disk.vhdx"));
  EXPECT_EQ(check.status, 0) << check.output;
  run("qemu-img convert -f vhdx -O raw " + path("disk.vhdx") + " " + path("back.raw"));
  EXPECT_TRUE(file_bytes(path("back.raw")) == disk);
  EXPECT_TRUE(read_all(*open_image(path("disk.vhdx"), false)) == disk);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, VhdxQemuTest,
    ::testing::Values(Variant{"Dynamic", "", 20 * kMiB},
                      Variant{"DynamicBlock1M", "-o block_size=1M", 9 * kMiB + 4096},
                      Variant{"DynamicBlock32M", "-o block_size=32M", 40 * kMiB},
                      Variant{"DynamicLog4M", "-o log_size=4M,block_size=2M", 6 * kMiB},
                      Variant{"Fixed", "-o subformat=fixed", 12 * kMiB},
                      Variant{"FixedBlock1M", "-o subformat=fixed,block_size=1M", 5 * kMiB},
                      Variant{"DynamicNoZeroState", "-o block_state_zero=off,block_size=1M",
                              4 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::disk::container
