#include "dos/volume_files.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "disk/fat/directory.h"
#include "errors/run_time_error.h"
#include "host/claims.h"
#include "host/errno_errors.h"

namespace bootduet::dos {

namespace {

// The image as the walk found it, judged before anything opens it, so that opening has no
// effect on another kind of device.
const struct stat& checked_status(const VolumePath& path, bool writable) {
  disk::fat::check_image_status(path.status, writable);
  return path.status;
}

struct OpenedImage {
  Descriptor fd;
  struct stat status {};
};

// Opened without blocking, and judged again by what was opened: it must be the very file the
// walk checked, whatever a link or a rename has made of the path since.
OpenedImage judged(FileSystem& fs, Descriptor fd, const struct stat& before) {
  if (!fd.valid())
    throw RunTimeError(host::run_time_error_for_errno(errno == ELOOP ? EACCES : errno,
                                                      host::FailedOn::kNameInDirectory));
  OpenedImage opened{std::move(fd)};
  if (fs.fstat(opened.fd.get(), &opened.status) != 0) {
    throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kOpenFile));
  }
  const struct stat& st = opened.status;
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      (st.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
    throw RunTimeError(err::kPathFileAccessError);
  }
  return opened;
}

// For reading, the image (`before` its checked status) is opened as a host file is: by its name
// in the directory the walk reached it in, without following a link; or it is the descriptor
// the walk opened so to look into it.
OpenedImage open_image_for_reading(FileSystem& fs, VolumePath& path, const struct stat& before) {
  if (path.contents.valid()) return judged(fs, std::move(path.contents), before);
  return judged(
      fs,
      Descriptor(fs, fs.open_at(path.directory.get(), path.name,
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0)),
      before);
}

// For writing, through the descriptor that the walk checked (the kernel reopens the very file
// it is), so that nothing else is ever opened for writing, not even for a moment; and only once
// nobody else has it open for writing, which is asked before this process has it so.
OpenedImage open_image_for_writing(FileSystem& fs, const VolumePath& path,
                                   const struct stat& before) {
  const std::string entry = "/proc/self/fd/" + std::to_string(path.entry.get());
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  {
    const OpenedImage reading =
        judged(fs, Descriptor(fs, fs.open_at(AT_FDCWD, entry, O_RDONLY | kFlags, 0)), before);
    host::refuse_if_written_elsewhere(reading.fd.get());
  }
  int flags = O_RDWR | kFlags;
  // On a block device O_EXCL fails while the kernel uses it (a mount, a device mapper).
  if (S_ISBLK(before.st_mode)) flags |= O_EXCL;
  return judged(fs, Descriptor(fs, fs.open_at(AT_FDCWD, entry, flags, 0)), before);
}

std::unique_ptr<disk::fat::ImageVolume> image_volume(OpenedImage opened, const VolumePath& path,
                                                     bool writable) {
  return std::make_unique<disk::fat::ImageVolume>(opened.fd.release(), opened.status,
                                                  path.directory.get(), path.partition, writable);
}

// The file `inside` names in the volume: 53 when it is missing, 75 for a directory or for a
// name that the volume's root would be.
disk::fat::DirEntry file_entry(disk::fat::Volume& volume, const std::vector<std::string>& inside) {
  if (inside.empty()) throw RunTimeError(err::kPathFileAccessError);
  const disk::fat::Lookup found = disk::fat::look_up(volume, inside);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  if (found.entry->is_directory()) throw RunTimeError(err::kPathFileAccessError);
  return *found.entry;
}

}  // namespace

disk::fat::ImageVolume& InputImages::open(FileSystem& fs, VolumePath& path) {
  const struct stat& st = checked_status(path, false);
  for (const OpenImage& image : open_) {
    if (image.device == st.st_dev && image.inode == st.st_ino &&
        image.partition == path.partition) {
      return *image.volume;
    }
  }
  auto volume = image_volume(open_image_for_reading(fs, path, st), path, false);
  open_.push_back({st.st_dev, st.st_ino, path.partition, std::move(volume)});
  return *open_.back().volume;
}

VolumeReader::VolumeReader(disk::fat::ImageVolume& image, const std::vector<std::string>& inside)
    : reader_(image.volume(), file_entry(image.volume(), inside)) {}

std::shared_ptr<disk::fat::ImageVolume> open_image_for_saving(FileSystem& fs,
                                                              const VolumePath& path) {
  return image_volume(open_image_for_writing(fs, path, checked_status(path, true)), path, true);
}

VolumeOutputFile::VolumeOutputFile(FileSystem& fs, const VolumePath& path)
    : VolumeOutputFile(open_image_for_saving(fs, path), path) {}

VolumeOutputFile::VolumeOutputFile(std::shared_ptr<disk::fat::ImageVolume> image,
                                   const VolumePath& path)
    : image_(std::move(image)), plan_(disk::fat::plan_save(image_->volume(), path.inside)) {}

void VolumeOutputFile::write(std::string_view bytes) {
  if (!image_) throw RunTimeError(err::kBadFileNameOrNumber);
  content_.append(bytes);
}

void VolumeOutputFile::commit() {
  if (!image_) throw RunTimeError(err::kBadFileNameOrNumber);
  disk::fat::commit_save(image_->volume(), plan_, content_,
                         disk::fat::dos_timestamp(std::time(nullptr)));
  image_.reset();
}

void VolumeOutputFile::abandon() noexcept {
  image_.reset();
  content_.clear();
}

}  // namespace bootduet::dos
