// Files inside a FAT volume for the open-file table: read from the start, or replaced all or
// nothing by the volume's crash-safe save. The image is open only while such a file is, or while
// the open-file table keeps it for the next file read from it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fat/file_reader.h"
#include "disk/fat/file_saver.h"
#include "disk/fat/image_volume.h"
#include "dos/output_file.h"
#include "dos/volume_path.h"

namespace bootduet::dos {

// The images that input files are read from, each opened once however many files are read
// from it: the walk to a second file that reaches the same image file and partition gets the
// volume already open, with its tables and the FAT sectors read so far.
class InputImages {
 public:
  // The volume `path` leads into, opened for reading.
  disk::fat::ImageVolume& open(FileSystem& fs, VolumePath& path);
  void close_all() noexcept { open_.clear(); }

 private:
  struct OpenImage {
    dev_t device;
    ino_t inode;
    int partition;
    std::unique_ptr<disk::fat::ImageVolume> volume;
  };
  std::vector<OpenImage> open_;
};

class VolumeReader {
 public:
  // Opens the file `inside` the volume, which must outlive the reader: 53 when it is missing,
  // 75 for a directory.
  VolumeReader(disk::fat::ImageVolume& image, const std::vector<std::string>& inside);
  std::size_t read(std::span<char> out) { return reader_.read(out); }
  std::uint64_t size() const { return reader_.size(); }  // the file's, as its entry says

 private:
  disk::fat::FileReader reader_;
};

// The volume `path` leads into, opened for writing: refused while in use (70).
std::shared_ptr<disk::fat::ImageVolume> open_image_for_saving(FileSystem& fs,
                                                              const VolumePath& path);

class VolumeOutputFile final : public OutputFile {
 public:
  // Opens the volume for writing (refused while in use: 70) and checks that the file can be
  // replaced or created, so that a refusal comes before any content.
  VolumeOutputFile(FileSystem& fs, const VolumePath& path);
  // The same in `image`, opened for writing by open_image_for_saving into the volume `path`
  // leads into, and perhaps written before: a second file of one save is written into the
  // image as the first left it, its claims and checks still holding.
  VolumeOutputFile(std::shared_ptr<disk::fat::ImageVolume> image, const VolumePath& path);

  void write(std::string_view bytes) override;
  // Saves the content, stamped with the local time, and closes the image.
  void commit() override;
  void abandon() noexcept override;

 private:
  std::shared_ptr<disk::fat::ImageVolume> image_;  // none once committed or abandoned
  disk::fat::SavePlan plan_;
  std::string content_;  // the text of one box: at most 32 KB
};

}  // namespace bootduet::dos
