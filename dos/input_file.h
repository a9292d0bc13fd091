// A regular file opened for sequential reading, read line by line by DOS's rules.
#pragma once

#include <memory>
#include <string>

#include "dos/file_system.h"
#include "dos/line_reader.h"
#include "dos/volume_files.h"
#include "dos/volume_path.h"

namespace bootduet::dos {

class InputFile {
 public:
  // Opens the regular file at `host_path` (links followed). A directory, FIFO, socket or device
  // is refused with 75 and never read from; other failures map through the errno table.
  InputFile(FileSystem& fs, const std::string& host_path);
  // Opens a file inside a FAT volume; the image stays open as long as the file.
  InputFile(FileSystem& fs, const VolumePath& volume_path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool at_end() { return reader_.at_end(); }
  std::string read_line() { return reader_.read_line(); }

 private:
  FileSystem& fs_;
  int fd_ = -1;
  std::unique_ptr<VolumeReader> volume_;
  LineReader reader_;
};

}  // namespace bootduet::dos
