// qcow2 images that cannot be written safely show the load message in the real program, and the
// image keeps every byte.
#include <gtest/gtest.h>

#include <fstream>

#include "disk/container/testing/qcow2_test_layout.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using namespace disk::fat::testing;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Qcow2Load, DirtyCorruptEncryptedOrNewerImagesShowTheLoadMessage) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  struct Case {
    const char* name;
    std::streamoff offset;  // of a byte of the incompatible features (72 to 79) to set bits in
    char bits;
  };
  for (const Case& c : {Case{"dirty.qcow2", 79, 0x01}, Case{"corrupt.qcow2", 79, 0x02},
                        Case{"newer.qcow2", 76, 0x01}, Case{"encrypted.qcow2", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string image = tree.path(c.name).string();
    if (c.offset == 0) {
      shell(
          "qemu-img create -f qcow2 --object secret,id=key,data=dos -o "
          "encrypt.format=aes,encrypt.key-secret=key " +
          image + " 1440K");
    } else {
      shell("qemu-img convert -f raw -O qcow2 " + raw + " " + image);
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(c.offset);
      const char byte = static_cast<char>(file.get());
      file.seekp(c.offset);
      file.put(static_cast<char>(byte | c.bits));
    }
    const std::string before = bytes_of(image);
    TmuxSession session(bootduet_launch(tree, {c.name}));
    EXPECT_TRUE(wait_for_load_error(session));
    EXPECT_TRUE(bytes_of(image) == before) << "the image changed";
  }
}

// A cluster the first FAT is in counted 0: the save's first new cluster would have been that one,
// its content written over the FAT before the damage showed. The save is refused before any byte
// changes.
TEST(Qcow2Save, AClusterInUseCountedZeroIsADeviceErrorBeforeAnyWrite) {
  ScratchDir tree;
  const std::string raw = tree.path("floppy.img").string();
  make_floppy(raw);
  const std::string image = tree.path("disk.qcow2").string();
  shell("qemu-img convert -f raw -O qcow2 -o cluster_size=512 " + raw + " " + image);
  std::string bytes = bytes_of(image);
  const disk::container::testing::Qcow2TestLayout at(bytes);
  at.set_count(bytes, at.host_cluster(bytes, 1), 0);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  TmuxSession session(bootduet_launch(tree, {"disk.qcow2"}));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  EXPECT_TRUE(save_ends_with_report(session, "Device I/O error"));
  EXPECT_TRUE(bytes_of(image) == bytes) << "the image changed";
}

}  // namespace
}  // namespace bootduet::e2e
