#include "dos/volume_files.h"

#include <ctime>

#include "dos/fat/directory.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

VolumeReader::VolumeReader(const VolumePath& path) : image_(path.image, path.partition, false) {
  // A name that the volume's root would be: no file there.
  if (path.inside.empty()) throw RunTimeError(err::kPathFileAccessError);
  const fat::Lookup found = fat::look_up(image_.volume(), path.inside);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  if (found.entry->is_directory()) throw RunTimeError(err::kPathFileAccessError);
  reader_ = std::make_unique<fat::FileReader>(image_.volume(), *found.entry);
}

VolumeOutputFile::VolumeOutputFile(const VolumePath& path)
    : image_(std::make_unique<fat::ImageVolume>(path.image, path.partition, true)),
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
