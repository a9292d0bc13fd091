// A write through tables that contradict the image's own metadata is refused before any byte of
// the file changes.
#include "dos/container/qcow2_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dos/container/qcow2_bytes.h"
#include "dos/container/qcow2_header.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos::container {
namespace {

std::string image_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Qcow2Device, AGuestClusterThatIsAnL2TableIsNeverWrittenInPlace) {
  test_support::ScratchDir dir;
  const std::string image = dir.path("disk.qcow2").string();
  ASSERT_EQ(std::system(("qemu-img create -q -f qcow2 -o cluster_size=512 " + image +
                         " 1M && qemu-io -c 'write -P 7 0 4096' " + image + " >/dev/null")
                            .c_str()),
            0);
  std::string bytes = image_bytes(image);
  const std::uint64_t l2 =
      qcow2_get(bytes.data() + qcow2_get(bytes.data() + 40, 8), 8) & 0x00FFFFFFFFFFFE00;
  // Guest cluster 3 claims the L2 table as its own data, counted once.
  qcow2_put(bytes.data() + l2 + 3 * 8, 8, l2 | std::uint64_t{1} << 63);
  auto file = std::make_unique<MemoryDevice>(bytes);
  MemoryDevice& memory = *file;
  const Qcow2Header header = read_qcow2_header(memory);
  Qcow2Device disk(std::move(file), header, nullptr);
  EXPECT_EQ(test_support::error_of([&] { disk.write(3 * 512, std::string(512, 'x')); }), 57);
  std::string after(bytes.size(), '\0');
  memory.read(0, after);
  EXPECT_TRUE(after == bytes) << "the image changed";
}

}  // namespace
}  // namespace bootduet::dos::container
