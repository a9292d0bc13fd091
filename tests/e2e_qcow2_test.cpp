// qcow2 images that cannot be written safely show the load message in the real program, and the
// image keeps every byte.
#include <gtest/gtest.h>

#include <fstream>

#include "dos/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

using namespace dos::fat::testing;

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

}  // namespace
}  // namespace bootduet::e2e
