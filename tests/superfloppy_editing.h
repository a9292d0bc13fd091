// For the end-to-end container tests: a superfloppy volume edited through the real program inside
// an image, and the volume judged afterwards by mtools and fsck.fat.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "disk/container/testing/container_test_images.h"
#include "disk/fat/testing/fat_test_images.h"
#include "tests/bootduet_run.h"

namespace bootduet::e2e {

// Edits AUTOEXEC.BAT in the image named `argument`, whose first line is `first`, saves and exits.
inline void edit_and_save(const test_support::ScratchDir& tree, const std::string& argument,
                          const std::string& first = "@ECHO OFF") {
  using namespace std::chrono_literals;
  TmuxSession session(bootduet_launch(tree, {argument}));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_TRUE(session.wait_until(
      [&](const Screen& s) { return s.text(2, 3, first.size()) == first; }, 5s, "the text"));
  session.send_text("REM A");
  session.send_keys({"Enter"});
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(2, 3, 5) == "REM A"; }, 5s,
                                 "the edit"));
  ASSERT_TRUE(save_and_exit(session));
}

// The superfloppy's two files as that edit leaves them, in the raw volume `raw`, which fsck.fat
// finds clean.
inline void expect_saved(const std::string& raw) {
  using disk::fat::testing::mtype;
  EXPECT_EQ(escape_bytes(mtype(raw, "AUTOEXEC.BAT")),
            escape_bytes("REM A\r\n@ECHO OFF\r\nREM superfloppy\r\n\r\n"));
  EXPECT_EQ(escape_bytes(mtype(raw, "CONFIG.SYS")),
            escape_bytes("FILES=40\r\nREM superfloppy\r\n\r\n"));
  EXPECT_TRUE(disk::fat::testing::volume_clean(raw));
}

// Writes the volume's sectors that are not all zeros into the empty image `image` through the
// program's own writer, as a disk qemu-img only created takes its first data.
inline void write_volume_into(const std::string& image, const std::string& volume) {
  auto disk = disk::container::testing::open_image(image, true);
  for (std::size_t at = 0; at < volume.size(); at += 512) {
    const std::string_view sector = std::string_view(volume).substr(at, 512);
    if (sector.find_first_not_of('\0') != std::string_view::npos) disk->write(at, sector);
  }
  disk->flush();
}

}  // namespace bootduet::e2e
