// A FAT volume in an image file (raw or a container's guest disk) or on a block device, open for
// one statement: the disk, the volume's place on it, and the volume.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "disk/container/block_device.h"
#include "disk/fat/volume.h"
#include "disk/fat/volume_location.h"

namespace bootduet::disk::fat {

// Whether a file with status `st` may be opened as a volume: an image file or a block device,
// and for writing one with a write permission bit (none is DOS's read-only attribute, for root
// too). Raises 75 otherwise; checked before the open too, so that opening has no effect on
// another kind of device.
void check_image_status(const struct stat& st, bool writable);

class ImageVolume {
 public:
  // Takes `fd`, an image file or block device that the caller opened (without blocking, and
  // judged to be the file its walk checked) for reading or for reading and writing, with
  // `status` its status as read after the open, and finds
  // partition `partition` in its disk (see locate_volume). The files a container names (a
  // parent, a backing file, an extent) are looked for from `directory`, the directory that
  // holds the image, which stays the caller's. For writing, a file without write permission
  // bits is 75, and one that the host uses or another program has locked is 70; the lock taken
  // here lasts until the volume is closed. An `fd` for writing is opened only once nobody else
  // has the file open for writing (host::open_again_for_writing).
  ImageVolume(int fd, const struct stat& status, int directory, int partition, bool writable);

  Volume& volume() { return volume_; }

 private:
  ImageVolume(std::unique_ptr<container::BlockDevice> disk, int partition);
  std::unique_ptr<container::BlockDevice> disk_;
  Volume volume_;
};

}  // namespace bootduet::disk::fat
