/*
 * Builds FAT disk images by running dosfstools, sfdisk and mtools through a shell, and opens them
 * for the code under test. The makers format an image file and then fill its root through
 * put_file, while mtype and fsck_clean let outside tools judge what was written. An image is named
 * by its path, or by the path plus "@@" and a byte offset for a volume inside a partitioned disk.
 * The device and volume openers and ImageLock take the plain path, since they pass it straight to
 * open.
 */
#include "disk/fat/testing/fat_test_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "errors/run_time_error.h"
#include "host/claims.h"
#include "host/errno_errors.h"

namespace bootduet::disk::fat::testing {

namespace {

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Appends to `output` without clearing it, and returns the raw wait status from pclose, or -1 when
// no pipe could be opened; take it apart with WIFEXITED and WEXITSTATUS.
int run(const std::string& command, std::string& output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), n);
  return ::pclose(pipe);
}

void fill_root(const std::string& image, const std::string& tag) {
  put_file(image, "AUTOEXEC.BAT", "@ECHO OFF\r\nREM " + tag + "\r\n");
  put_file(image, "CONFIG.SYS", "FILES=40\r\nREM " + tag + "\r\n");
}

constexpr std::uint64_t kMiB = 1024 * 1024;
// Where sfdisk puts the partitions of make_partitioned_disk, in bytes.
constexpr std::uint64_t offset_of(int partition) {
  // Partition 1 starts at sector 2048, which is 1 MiB, and its 16 MiB end at 17; partition 2 takes
  // 36 MiB up to 53, where the extended one begins.
  switch (partition) {
    case 1:
      return 1 * kMiB;
    case 2:
      return 17 * kMiB;
    default:
      return 54 * kMiB;  // the logical drive, one MiB after its table
  }
}

}  // namespace

std::string shell(const std::string& command) {
  std::string output;
  const int status = run(command + " 2>&1", output);
  // The failure is not fatal: the calling test goes on, and so do the commands after this one.
  if (status != 0) ADD_FAILURE() << command << " failed: " << output;
  return output;
}

void put_file(const std::string& image, const std::string& dos_path, std::string_view bytes) {
  const std::string source = image + ".put";
  // The stream is a temporary, closed and flushed at the end of this statement, before mcopy reads
  // the file.
  std::ofstream(source, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  shell("mcopy -o -i " + quoted(image) + " " + quoted(source) + " " + quoted("::" + dos_path));
  std::filesystem::remove(source);
}

std::string mtype(const std::string& image, const std::string& dos_path) {
  std::string output;
  const int status =
      run("mtype -i " + quoted(image) + " " + quoted("::" + dos_path) + " 2>/dev/null", output);
  // Raises no test failure by itself; the marker text makes a comparison of contents fail instead.
  if (status != 0) return "<mtype failed>";
  return output;
}

bool fsck_clean(const std::string& image, std::string* report) {
  std::string output;
  const std::size_t at = image.find("@@");
  std::string command;
  if (at == std::string::npos) {
    command = "fsck.fat -n " + quoted(image);
  } else {
    // fsck.fat takes no offset: it checks the volume through a loop-free copy of its bytes.
    const std::string file = image.substr(0, at);
    const std::string offset = image.substr(at + 2);
    // The copy runs from the offset to the end of the image, past the partition's end. The status
    // is kept in `s` because rm would replace it, and a failed dd skips fsck.fat and counts as not
    // clean.
    command = "dd if=" + quoted(file) + " of=" + quoted(file + ".vol") +
              " bs=1M iflag=skip_bytes skip=" + offset + " status=none && fsck.fat -n " +
              quoted(file + ".vol") + "; s=$?; rm -f " + quoted(file + ".vol") + "; exit $s";
  }
  const int status = run(command + " 2>&1", output);
  if (report != nullptr) *report = output;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

::testing::AssertionResult volume_clean(const std::string& image) {
  std::string report;
  if (fsck_clean(image, &report)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

std::unique_ptr<container::FdDevice> image_device(const std::string& image, bool writable) {
  const int fd = ::open(image.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Saved first, as close may change errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw RunTimeError(host::run_time_error_for_errno(
        error, fd < 0 ? host::FailedOn::kNameInDirectory : host::FailedOn::kOpenFile));
  }
  return std::make_unique<container::FdDevice>(fd, container::device_size(fd, st));
}

ImageVolume open_volume(const std::string& image, int partition, bool writable) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kNameInDirectory));
  }
  if (writable) {
    // As the program opens an image for a save: for writing only once nobody else writes it.
    const int read_only = fd;
    try {
      // Gives a second descriptor, so the read-only one is closed on both paths.
      fd = host::open_again_for_writing(read_only, O_NONBLOCK);
    } catch (...) {
      ::close(read_only);
      throw;
    }
    ::close(read_only);
  }
  const std::string directory = std::filesystem::path(image).parent_path().string();
  const int dir =
      ::open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ::close(fd);
    throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kNameInDirectory));
  }
  // Closes the directory on every way out, but on success only after the returned volume has been
  // constructed.
  struct Closing {
    int fd;
    ~Closing() { ::close(fd); }
  } closing{dir};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
  }
  return ImageVolume(fd, status, dir, partition, writable);
}

void make_floppy(const std::string& image) {
  shell("mkfs.fat -C -F 12 " + quoted(image) + " 1440");
  fill_root(image, "floppy");
}

void make_superfloppy(const std::string& image) {
  shell("mkfs.fat -C -F 16 " + quoted(image) + " 16384");
  fill_root(image, "superfloppy");
}

void make_partitioned_disk(const std::string& image) {
  shell("truncate -s 64M " + quoted(image));
  shell(
      "printf 'label: dos\\nstart=2048, size=16M, type=6\\nsize=36M, type=c, bootable\\n"
      "type=5\\nsize=4M, type=1\\n' | sfdisk -q " +
      quoted(image));
  const auto format = [&](int partition, const std::string& options, int kib) {
    shell("mkfs.fat " + options + " --offset=" + std::to_string(offset_of(partition) / 512) + " " +
          quoted(image) + " " + std::to_string(kib));
    fill_root(partition_image(image, partition), "partition " + std::to_string(partition));
  };
  format(1, "-F 16", 16 * 1024);
  // One sector per cluster gives some 72,000 clusters, above the 65,525 that FAT32 needs; two
  // would halve that.
  format(2, "-F 32 -s 1", 36 * 1024);
  format(5, "-F 12", 4 * 1024 - 1);
}

std::string partition_image(const std::string& image, int partition) {
  return image + "@@" + std::to_string(offset_of(partition));
}

void make_4096_byte_sector_volume(const std::string& image, std::string_view autoexec) {
  // 40000 KiB make 10,000 sectors of 4096 bytes, so the cluster count stays within FAT16's range.
  shell("mkfs.fat -C -S 4096 -s 1 -F 16 " + quoted(image) + " 40000");
  put_file(image, "AUTOEXEC.BAT", autoexec);
}

ImageLock::ImageLock(const std::string& image, off_t offset)
    : fd_(::open(image.c_str(), O_RDWR | O_CLOEXEC)) {
  if (fd_ < 0) return;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  // Does not wait: a conflicting write lock leaves held_ false, as a failed open does.
  held_ = ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

ImageLock::~ImageLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace bootduet::disk::fat::testing
