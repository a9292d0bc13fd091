#include "disk/fat/image_volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include "disk/container/child_disk_search.h"
#include "disk/container/container.h"
#include "disk/container/file_opener.h"
#include "errors/run_time_error.h"
#include "host/claims.h"

namespace bootduet::disk::fat {

namespace {

std::unique_ptr<container::FdDevice> take_device(int fd, const struct stat& st, bool writable) {
  try {
    check_image_status(st, writable);
    if (writable) {
      host::claim_for_writing(fd, st);
    } else {
      host::refuse_if_held_exclusively(fd);  // no save could keep an edit
    }
    return std::make_unique<container::FdDevice>(fd, container::device_size(fd, st));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The guest disk in the image; the files a container names are looked for in `directory`,
// the one that holds the image.
std::unique_ptr<container::BlockDevice> open_disk(std::unique_ptr<container::FdDevice> file,
                                                  const struct stat& status, int directory,
                                                  bool writable) {
  // The parts of the image that a save writes get the image's own claim.
  const auto beside = container::DirectoryOpener::borrowing(
      directory, container::reading_rights_for(status),
      [](int fd, const struct stat& st) { host::claim_for_writing(fd, st); });
  // A disk that others build on is never written: refused at the load, before the user edits
  // anything, and again at the save, since a child may have been made in between.
  container::refuse_if_built_on(*file, status, directory, beside);
  return container::open_container(std::move(file), beside, writable);
}

}  // namespace

void check_image_status(const struct stat& st, bool writable) {
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  if (writable && (st.st_mode & 0222) == 0) throw RunTimeError(err::kPathFileAccessError);
}

ImageVolume::ImageVolume(int fd, const struct stat& status, int directory, int partition,
                         bool writable)
    : ImageVolume(open_disk(take_device(fd, status, writable), status, directory, writable),
                  partition) {}

ImageVolume::ImageVolume(std::unique_ptr<container::BlockDevice> disk, int partition)
    : disk_(std::move(disk)), volume_(*disk_, locate_volume(*disk_, partition)) {}

}  // namespace bootduet::disk::fat
