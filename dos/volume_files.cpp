#include "dos/volume_files.h"

#include <ctime>

#include "dos/fat/directory.h"
#include "dos/fat/file_saver.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

// A name that the volume's root would be: no file there.
void require_a_name(const VolumePath& path) {
  if (path.inside.empty()) throw RunTimeError(err::kPathFileAccessError);
}

}  // namespace

VolumeReader::VolumeReader(const VolumePath& path) : image_(path.image, path.partition, false) {
  require_a_name(path);
  const fat::Lookup found = fat::look_up(image_.volume(), path.inside);
  if (!found.entry) throw RunTimeError(err::kFileNotFound);
  if (found.entry->is_directory()) throw RunTimeError(err::kPathFileAccessError);
  reader_ = std::make_unique<fat::FileReader>(image_.volume(), *found.entry);
}

VolumeOutputFile::VolumeOutputFile(const VolumePath& path)
    : path_(path), image_(std::make_unique<fat::ImageVolume>(path.image, path.partition, true)) {
  require_a_name(path);
  const fat::Lookup found = fat::look_up(image_->volume(), path.inside);
  if (found.entry && (found.entry->is_directory() || found.entry->is_read_only())) {
    throw RunTimeError(err::kPathFileAccessError);
  }
}

void VolumeOutputFile::commit() {
  fat::save_file(image_->volume(), path_.inside, content_, fat::dos_timestamp(std::time(nullptr)));
  image_.reset();
}

}  // namespace bootduet::dos
