// A file opened for writing that replaces its target all or nothing: the new content goes to a
// temporary file beside it, which is renamed over the target only once it is whole on disk.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "dos/file_system.h"

namespace bootduet::dos {

class ReplacementFile {
 public:
  // Opens for replacing the regular file at `host_path` (a symbolic link's target is what gets
  // replaced) or for creating it. Refuses a directory, a device or a file without write
  // permission bits with 75; other failures map through the errno table.
  ReplacementFile(FileSystem& fs, const std::string& host_path);
  ~ReplacementFile();  // abandons what was not committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void write(std::string_view bytes);
  // Puts the new content in place. On failure the old file is as it was and no temporary file
  // is left behind.
  void commit();
  void abandon() noexcept;

  // Where the content goes until the commit; empty when writing in place.
  const std::string& temp_path() const { return temp_path_; }

 private:
  static constexpr std::size_t kFlushSize = 8192;
  bool create_temp_file();
  void flush_pending();
  [[noreturn]] void fail(int errno_value);

  FileSystem& fs_;
  std::string target_;
  std::optional<struct stat> old_;  // the file being replaced, if there is one
  std::string temp_path_;
  int fd_ = -1;
  std::string pending_;  // written at the commit when in place, else in chunks
};

}  // namespace bootduet::dos
