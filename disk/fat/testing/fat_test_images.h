// Real FAT images for the volume tests, made by dosfstools and sfdisk and filled by mtools,
// which also read back what the volume layer wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "disk/container/block_device.h"
#include "disk/fat/image_volume.h"

namespace bootduet::disk::fat::testing {

// Runs a shell command; its standard output, or a failure of the calling test when it fails.
std::string shell(const std::string& command);
// Writes `bytes` into the image as ::`dos_path` (mtools' name), making it with mcopy.
void put_file(const std::string& image, const std::string& dos_path, std::string_view bytes);
// The bytes mtype reads back from the image, raw.
std::string mtype(const std::string& image, const std::string& dos_path);
// True when fsck.fat -n finds nothing to repair; its report goes to the failure message.
bool fsck_clean(const std::string& image, std::string* report = nullptr);
// The same as a test's check, failing with fsck.fat's report.
::testing::AssertionResult volume_clean(const std::string& image);

// The image file as a device of its size, for reading or also writing.
std::unique_ptr<container::FdDevice> image_device(const std::string& image, bool writable);
// The image at `image` opened as the program opens one (a path string is good enough for a
// test), as a volume; opening errors are run-time errors.
ImageVolume open_volume(const std::string& image, int partition, bool writable);

// The images, each with AUTOEXEC.BAT and CONFIG.SYS in its root holding `tag`'s text.
void make_floppy(const std::string& image);       // 1.44 MB FAT12
void make_superfloppy(const std::string& image);  // FAT16, no partition table
// An MBR disk: 1 FAT16, 2 FAT32 (active), 3 extended holding 5 FAT12. The mtools offset of each
// volume is partition_offset(n).
void make_partitioned_disk(const std::string& image);
std::string partition_image(const std::string& image, int partition);  // "image@@offset"
// FAT16 in 4096-byte sectors of one cluster each, no partition table, with only AUTOEXEC.BAT.
void make_4096_byte_sector_volume(const std::string& image, std::string_view autoexec);

// A read lock on one byte of the image, held by an open file description of its own as an
// emulator such as QEMU holds one on its image, until the end of the scope.
class ImageLock {
 public:
  ImageLock(const std::string& image, off_t offset);
  ~ImageLock();
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A device that counts the bytes read from and written to the one it wraps.
class CountingDevice final : public container::BlockDevice {
 public:
  explicit CountingDevice(container::BlockDevice& inner) : inner_(inner) {}
  std::uint64_t size() const override { return inner_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override {
    ++reads;
    bytes_read += out.size();
    inner_.read(offset, out);
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    bytes_written += bytes.size();
    inner_.write(offset, bytes);
  }
  void flush() override { inner_.flush(); }

  int reads = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;

 private:
  container::BlockDevice& inner_;
};

}  // namespace bootduet::disk::fat::testing
