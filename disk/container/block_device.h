// The bytes a FAT volume lives on: an image file, a block device, a container's guest disk, or
// memory. Offsets are bytes from the start of the disk; every failure is a run-time error.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace bootduet::disk::container {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  virtual std::uint64_t size() const = 0;
  // Exactly out.size() bytes; a device that ends first or fails raises 57.
  virtual void read(std::uint64_t offset, std::span<char> out) = 0;
  // All of the bytes; a full device raises 61, any other failure 57. A file grows when written
  // past its end (a container appends its new blocks), a block device does not.
  virtual void write(std::uint64_t offset, std::span<const char> bytes) = 0;
  // What was written is on the medium when this returns.
  virtual void flush() = 0;
};

// An image held in memory: what the fuzzer and some tests read from.
class MemoryDevice final : public BlockDevice {
 public:
  explicit MemoryDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override {}

 private:
  std::string bytes_;
};

// An open image file or block device; owns the descriptor.
class FdDevice final : public BlockDevice {
 public:
  FdDevice(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FdDevice() override;
  FdDevice(const FdDevice&) = delete;
  FdDevice& operator=(const FdDevice&) = delete;

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override;
  // The descriptor, for the checks a container makes of the file it lives in.
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint64_t size_;
};

// The size of an open regular file or block device whose status is `st`, in bytes.
std::uint64_t device_size(int fd, const struct stat& st);

}  // namespace bootduet::disk::container
