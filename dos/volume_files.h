// Files inside a FAT volume for the open-file table: read from the start, or replaced all or
// nothing by the volume's crash-safe save. The image is open only while such a file is.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dos/fat/file_reader.h"
#include "dos/fat/file_saver.h"
#include "dos/fat/image_volume.h"
#include "dos/output_file.h"
#include "dos/volume_path.h"

namespace bootduet::dos {

class VolumeReader {
 public:
  // Opens the volume and the file: 53 when it is missing, 75 for a directory.
  VolumeReader(FileSystem& fs, const VolumePath& path);
  std::size_t read(std::span<char> out) { return reader_->read(out); }

 private:
  fat::ImageVolume image_;
  std::unique_ptr<fat::FileReader> reader_;
};

class VolumeOutputFile final : public OutputFile {
 public:
  // Opens the volume for writing (refused while in use: 70) and checks that the file can be
  // replaced or created, so that a refusal comes before any content.
  VolumeOutputFile(FileSystem& fs, const VolumePath& path);

  void write(std::string_view bytes) override;
  // Saves the content, stamped with the local time, and closes the image.
  void commit() override;
  void abandon() noexcept override;

 private:
  std::unique_ptr<fat::ImageVolume> image_;  // none once committed or abandoned
  fat::SavePlan plan_;
  std::string content_;  // the text of one box: at most 32 KB
};

}  // namespace bootduet::dos
