// A regular file opened for sequential reading, read line by line by DOS's rules.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "dos/dos_path.h"
#include "dos/file_system.h"
#include "dos/line_reader.h"
#include "dos/volume_files.h"
#include "dos/volume_path.h"

namespace bootduet::dos {

class InputFile {
 public:
  // Opens the regular file at `place`: 53 when nothing is there. A directory, FIFO, socket or
  // device is refused with 75 and never read from; other failures map through the errno table.
  InputFile(FileSystem& fs, const HostPlace& place);
  // Reads a file inside a FAT volume, through `volume`.
  InputFile(FileSystem& fs, std::unique_ptr<VolumeReader> volume);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool at_end() { return reader_.at_end(); }
  std::string read_line() { return reader_.read_line(); }
  void append_lines(std::string& text, std::size_t limit) { reader_.append_lines(text, limit); }

  // The file as it was opened, to tell later whether the same file is still there.
  const struct stat& status() const { return status_; }

 private:
  std::size_t read_data(char* out, std::size_t size);

  FileSystem& fs_;
  Descriptor fd_;
  struct stat status_ {};
  off_t offset_ = 0;
  bool holes_known_ = true;  // false once the file system cannot tell data from holes
  std::unique_ptr<VolumeReader> volume_;
  LineReader reader_;
};

}  // namespace bootduet::dos
