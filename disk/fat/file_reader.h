// Reading a file of a FAT volume from its first byte to its size, a run of adjacent clusters at
// a time.
#pragma once

#include <cstdint>
#include <span>

#include "disk/fat/directory.h"
#include "disk/fat/volume.h"

namespace bootduet::disk::fat {

class FileReader {
 public:
  // 57 when the file is larger than the whole data area could hold.
  FileReader(Volume& volume, const DirEntry& entry);

  // Up to out.size() bytes, 0 at the end. A chain shorter than the size, or one that loops or
  // leaves the volume, is 57.
  std::size_t read(std::span<char> out);
  std::uint64_t size() const { return size_; }

 private:
  Volume& volume_;
  ChainWalk walk_;
  std::uint64_t size_;
  std::uint64_t remaining_;
  std::uint32_t at_in_cluster_ = 0;  // bytes of the walk's current cluster already read
};

}  // namespace bootduet::disk::fat
