/*
 * Decides whether the host uses a disk image or block device, from mountinfo text, the loop
 * devices and the partition entries under /sys. host_uses brings these together: it collects the
 * mounted device numbers, adds the block devices that FUSE mounts have as source, then puts a
 * block device to device_in_use and anything else to image_in_use, which goes through the loop
 * devices that read the file. Parsers and decisions work only on what they are handed, while the
 * readers of /proc and /sys supply this host's state. Entries that cannot be read or parsed are
 * passed over.
 */
#include "host/mount_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/kernel_text.h"

namespace bootduet::host {

namespace {

// Reads "8:1" as major 8 and minor 1, both decimal, unlike the hexadecimal numbers in /proc/locks.
// A newline ends the number, since the dev files in /sys close with one.
std::optional<dev_t> parse_device_number(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  unsigned long major_number = 0;
  unsigned long minor_number = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    const char c = text[i];
    if (c == '\n') break;
    if (c < '0' || c > '9') return std::nullopt;
    unsigned long& part = i < colon ? major_number : minor_number;
    part = part * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so that `part` has at most 32 bits before the next multiplication
    // by ten, which a 64-bit unsigned long holds without overflow.
    if (part > 0xFFFFFFFF) return std::nullopt;
  }
  return ::makedev(major_number, minor_number);
}

// The fields of a mountinfo line: the optional fields end at a lone "-", after which come the
// file system type, the source and the super block options.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    // For the last field min turns npos into the end of the line; `stop + 1` then lies past it and
    // ends the loop.
    const std::size_t stop = std::min(line.find(' ', at), line.size());
    if (stop > at) fields.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return fields;
}

// mountinfo writes a space, tab, newline and backslash in a path as \040, \011, \012 and \134.
std::string unescaped(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> fuse_mount_sources(std::string_view mountinfo) {
  std::vector<std::string> sources;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::vector<std::string_view> fields = fields_of(mountinfo.substr(start, end - start));
    start = end + 1;
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // The number of optional fields varies, so type and source are found by their distance from
    // the dash; with fewer than three fields from there on, dash[2] would lie past the end.
    if (dash == fields.end() || fields.end() - dash < 3) continue;
    // The dot keeps out other types that begin with "fuse", such as fuseblk and fusectl.
    if (dash[1].starts_with("fuse.")) sources.push_back(unescaped(dash[2]));
  }
  return sources;
}

std::set<dev_t> mounted_devices(std::string_view mountinfo) {
  std::set<dev_t> mounted;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // mount ID, parent ID, major:minor, ...
    std::size_t field = 0;
    std::size_t at = 0;
    // Each turn steps past one space: in "36 35 8:1 /" `at` goes from 0 to 3 to 6, the start of
    // the device number. A line with too few fields leaves npos and is skipped.
    while (field < 2 && at != std::string_view::npos) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
      ++field;
    }
    if (at == std::string_view::npos) continue;
    const std::size_t stop = line.find(' ', at);
    if (const auto device = parse_device_number(line.substr(at, stop - at)))
      mounted.insert(*device);
  }
  return mounted;
}

bool device_in_use(dev_t device, const std::set<dev_t>& mounted, const WholeDiskOf& whole_disk_of) {
  if (mounted.count(device) != 0) return true;
  const std::optional<dev_t> disk = whole_disk_of(device);
  if (disk && mounted.count(*disk) != 0) return true;
  // With 8:1 mounted, a question about its disk 8:0 is answered here. The sibling 8:2 does not
  // count as in use through 8:1, since neither is the other's whole disk.
  for (const dev_t m : mounted) {
    if (whole_disk_of(m) == device) return true;
  }
  return false;
}

bool image_in_use(dev_t image_dev, ino_t image_ino, const std::vector<LoopDevice>& loops,
                  const std::set<dev_t>& mounted, const WholeDiskOf& whole_disk_of) {
  for (const LoopDevice& loop : loops) {
    // Inode numbers repeat between file systems, so the device must match too. Several loop
    // devices may read one file, so a match that is not in use does not end the search.
    if (loop.backing_dev == image_dev && loop.backing_ino == image_ino &&
        device_in_use(loop.device, mounted, whole_disk_of)) {
      return true;
    }
  }
  return false;
}

std::string host_mountinfo() {
  return kernel_text("/proc/self/mountinfo").value_or("");
}

std::vector<LoopDevice> host_loop_devices() {
  std::vector<LoopDevice> loops;
  DIR* dir = ::opendir("/sys/block");
  if (dir == nullptr) return loops;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    const std::string base = "/sys/block/" + name;
    const auto backing = kernel_text(base + "/loop/backing_file");
    const auto device_text = kernel_text(base + "/dev");
    // A loop device with no file attached has no backing_file and drops out here.
    if (!backing || !device_text) continue;
    std::string backing_path = *backing;
    while (!backing_path.empty() && backing_path.back() == '\n') backing_path.pop_back();
    struct stat st {};
    const auto device = parse_device_number(*device_text);
    // image_in_use compares device and inode, not paths, so the path is looked up now; one that
    // leads to no file is passed over.
    if (!device || ::stat(backing_path.c_str(), &st) != 0) continue;
    loops.push_back(LoopDevice{*device, st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  return loops;
}

std::optional<dev_t> host_whole_disk_of(dev_t partition) {
  const std::string base = "/sys/dev/block/" + std::to_string(::major(partition)) + ":" +
                           std::to_string(::minor(partition));
  // Only a partition has this entry, so its absence means a whole disk; what it says is not used.
  if (!kernel_text(base + "/partition")) return std::nullopt;
  // The entry in /sys/dev/block is a link, and ".." is taken from where it leads: a partition's
  // directory lies inside its disk's, so for 8:1 this reads the number of the disk, such as 8:0.
  const auto text = kernel_text(base + "/../dev");
  if (!text) return std::nullopt;
  return parse_device_number(*text);
}

bool host_uses(const struct stat& st, std::string_view mountinfo) {
  std::set<dev_t> mounted = mounted_devices(mountinfo);
  for (const std::string& source : fuse_mount_sources(mountinfo)) {
    struct stat source_st {};
    if (::stat(source.c_str(), &source_st) != 0) continue;  // "fusefat", a name of no file
    if (S_ISBLK(source_st.st_mode)) {
      mounted.insert(source_st.st_rdev);  // then its disk and partitions count as for the kernel's
    } else if (source_st.st_dev == st.st_dev && source_st.st_ino == st.st_ino) {
      // Compared by device and inode, so the same file under another path or link is found too.
      return true;
    }
  }
  // For a block device st_rdev is the device itself, while st_dev is only the file system its node
  // lies on.
  return S_ISBLK(st.st_mode)
             ? device_in_use(st.st_rdev, mounted, host_whole_disk_of)
             : image_in_use(st.st_dev, st.st_ino, host_loop_devices(), mounted, host_whole_disk_of);
}

}  // namespace bootduet::host
