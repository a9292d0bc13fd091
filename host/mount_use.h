// Whether an image or a device is in use by the host's own file systems, so that a save would
// write under a mounted file system: the checks take the mount table and the loop devices as
// input, so they can be tested without mounting anything. host/claims.h asks them for a save.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bootduet::host {

// The device numbers that /proc/self/mountinfo text names as mounted (its third field).
std::set<dev_t> mounted_devices(std::string_view mountinfo);

// The sources of the FUSE mounts (type fuse.*, such as fuse.fusefat) in mountinfo text, as
// paths: such a mount's device number is an anonymous one, so only its source tells which
// image or device the user-space file system has open.
std::vector<std::string> fuse_mount_sources(std::string_view mountinfo);

// The whole disk a partition's device number belongs to, or nothing for a whole disk.
using WholeDiskOf = std::function<std::optional<dev_t>(dev_t)>;

// A block device is in use when it is mounted, or one of its partitions is, or its whole disk.
bool device_in_use(dev_t device, const std::set<dev_t>& mounted, const WholeDiskOf& whole_disk_of);

struct LoopDevice {
  dev_t device = 0;       // the loop device itself
  dev_t backing_dev = 0;  // the file it reads: its file system's device and its inode
  ino_t backing_ino = 0;
};

// An image file is in use when a loop device that reads it is in use.
bool image_in_use(dev_t image_dev, ino_t image_ino, const std::vector<LoopDevice>& loops,
                  const std::set<dev_t>& mounted, const WholeDiskOf& whole_disk_of);

// Whether the host uses the image or device whose status is `st`, with `mountinfo` as the mount
// table: mounted by the kernel, behind a mounted loop device, or the source of a FUSE mount.
bool host_uses(const struct stat& st, std::string_view mountinfo);

// This host's view: /proc/self/mountinfo, /sys/block/loop*/loop/backing_file and
// /sys/dev/block/MAJ:MIN/partition.
std::string host_mountinfo();
std::vector<LoopDevice> host_loop_devices();
std::optional<dev_t> host_whole_disk_of(dev_t partition);

}  // namespace bootduet::host
