// A FAT volume in an image file (raw or a container's guest disk) or on a block device, open for
// one statement: the disk, the volume's place on it, and the volume.
#pragma once

#include <memory>
#include <string>

#include "dos/container/block_device.h"
#include "dos/fat/volume.h"
#include "dos/fat/volume_location.h"

namespace bootduet::dos::fat {

class ImageVolume {
 public:
  // Opens the image or device at `host_path` for reading, or for reading and writing, and finds
  // partition `partition` in it (see locate_volume). Opening errors map as any file's do. For
  // writing, a file without write permission bits is 75, and one that the host uses or another
  // program has locked is 70; the lock taken here lasts until the volume is closed.
  ImageVolume(const std::string& host_path, int partition, bool writable);

  Volume& volume() { return volume_; }

 private:
  ImageVolume(std::unique_ptr<container::BlockDevice> disk, int partition);
  std::unique_ptr<container::BlockDevice> disk_;
  Volume volume_;
};

}  // namespace bootduet::dos::fat
