// An image file in memory for the container fuzzers: it grows when written past its end, as a
// file does, up to a bound like a small disk's (a fuzzed image may ask for any offset), and its
// bytes outlive the device, so that an image can be opened again.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "disk/container/block_device.h"
#include "errors/run_time_error.h"

namespace bootduet::fuzz {

class GrowingFile final : public disk::container::BlockDevice {
 public:
  GrowingFile(std::string& bytes, std::uint64_t most_bytes)
      : bytes_(bytes), most_bytes_(most_bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      throw RunTimeError(err::kDeviceIoError);
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }
  void write(std::uint64_t offset, std::span<const char> bytes) override {
    if (offset > most_bytes_ || bytes.size() > most_bytes_ - offset) {
      throw RunTimeError(err::kDiskFull);
    }
    if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size());
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  }
  void flush() override {}

 private:
  std::string& bytes_;
  std::uint64_t most_bytes_;
};

}  // namespace bootduet::fuzz
