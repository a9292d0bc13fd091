// A file opened for writing, on the host or inside a FAT volume: what the open-file table needs
// of it. The content is collected by write and put in place all or nothing by commit; until
// then the old file is untouched, and abandoning (or destroying) the file leaves it so.
#pragma once

#include <string_view>

namespace bootduet::dos {

class OutputFile {
 public:
  virtual ~OutputFile() = default;

  virtual void write(std::string_view bytes) = 0;
  // Puts the new content in place; on failure the old file is as it was.
  virtual void commit() = 0;
  // Drops the new content and closes what the file holds open.
  virtual void abandon() noexcept = 0;
};

}  // namespace bootduet::dos
