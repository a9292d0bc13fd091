// A stretch of another device seen as a device of its own: a fixed VHD's disk without its footer.
#pragma once

#include <memory>

#include "disk/container/block_device.h"

namespace bootduet::disk::container {

class WindowDevice final : public BlockDevice {
 public:
  WindowDevice(std::unique_ptr<BlockDevice> inner, std::uint64_t offset, std::uint64_t length)
      : inner_(std::move(inner)), offset_(offset), length_(length) {}

  std::uint64_t size() const override { return length_; }
  void read(std::uint64_t offset, std::span<char> out) override;
  void write(std::uint64_t offset, std::span<const char> bytes) override;
  void flush() override { inner_->flush(); }

 private:
  void check(std::uint64_t offset, std::size_t count) const;

  std::unique_ptr<BlockDevice> inner_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace bootduet::disk::container
