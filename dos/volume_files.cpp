#include "dos/volume_files.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "dos/common/errno_errors.h"
#include "dos/fat/directory.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

// The status of the image the walk reached, judged before anything opens it, so that opening
// has no effect on another kind of device.
struct stat checked_status(FileSystem& fs, const VolumePath& path, bool writable) {
  struct stat st {};
  if (fs.fstat(path.entry.get(), &st) != 0) {
    throw RunTimeError(run_time_error_for_errno(errno, true));
  }
  fat::check_image_status(st, writable);
  return st;
}

// The image opened through the descriptor that the walk checked, not by its name again: the
// kernel reopens the very file that descriptor is, whatever a link or a rename has made of the
// path since. Opened without blocking, and judged again by what was opened.
int open_image(FileSystem& fs, const VolumePath& path, const struct stat& before, bool writable) {
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // On a block device O_EXCL fails while the kernel uses it (a mount, a device mapper).
  if (writable && S_ISBLK(before.st_mode)) flags |= O_EXCL;
  Descriptor fd(
      fs, fs.open_at(AT_FDCWD, "/proc/self/fd/" + std::to_string(path.entry.get()), flags, 0));
  if (!fd.valid()) throw RunTimeError(run_time_error_for_errno(errno, true));
  struct stat st {};
  if (fs.fstat(fd.get(), &st) != 0) throw RunTimeError(run_time_error_for_errno(errno, true));
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      (st.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
    throw RunTimeError(err::kPathFileAccessError);
  }
  return fd.release();
}

// The file `inside` names in the volume: 53 when it is missing, 75 for a directory or for a
// name that the volume's root would be.
fat::DirEntry file_entry(fat::Volume& volume, const std::vector<std::string>& inside) {
  if (inside.empty()) throw RunTimeError(err::kPathFileAccessError);
  const fat::Lookup found = fat::look_up(volume, inside);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  if (found.entry->is_directory()) throw RunTimeError(err::kPathFileAccessError);
  return *found.entry;
}

}  // namespace

fat::ImageVolume& InputImages::open(FileSystem& fs, const VolumePath& path) {
  const struct stat st = checked_status(fs, path, false);
  for (const OpenImage& image : open_) {
    if (image.device == st.st_dev && image.inode == st.st_ino &&
        image.partition == path.partition) {
      return *image.volume;
    }
  }
  auto volume = std::make_unique<fat::ImageVolume>(open_image(fs, path, st, false),
                                                   path.directory.get(), path.partition, false);
  open_.push_back({st.st_dev, st.st_ino, path.partition, std::move(volume)});
  return *open_.back().volume;
}

VolumeReader::VolumeReader(fat::ImageVolume& image, const std::vector<std::string>& inside)
    : reader_(image.volume(), file_entry(image.volume(), inside)) {}

VolumeOutputFile::VolumeOutputFile(FileSystem& fs, const VolumePath& path)
    : image_(std::make_unique<fat::ImageVolume>(
          open_image(fs, path, checked_status(fs, path, true), true), path.directory.get(),
          path.partition, true)),
      plan_(fat::plan_save(image_->volume(), path.inside)) {}

void VolumeOutputFile::write(std::string_view bytes) {
  if (!image_) throw RunTimeError(err::kBadFileNameOrNumber);
  content_.append(bytes);
}

void VolumeOutputFile::commit() {
  if (!image_) throw RunTimeError(err::kBadFileNameOrNumber);
  fat::commit_save(image_->volume(), plan_, content_, fat::dos_timestamp(std::time(nullptr)));
  image_.reset();
}

void VolumeOutputFile::abandon() noexcept {
  image_.reset();
  content_.clear();
}

}  // namespace bootduet::dos
