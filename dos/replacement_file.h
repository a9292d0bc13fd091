// A file opened for writing that replaces its target all or nothing. Normally the new content
// goes to a new file beside the target, carrying the old file's mode, owner, group and extended
// attributes, which is renamed over the target once it is whole on disk. Where that cannot be
// done without losing something (no new file can be made or renamed there, other hard links,
// an owner we cannot give back, attributes we cannot read), the target is written in place, but
// only with the space reserved first and a flushed copy of the old content beside it until the
// new one is on disk. A file another program holds a lock on is not touched.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_path.h"
#include "dos/file_metadata.h"
#include "dos/file_system.h"
#include "dos/output_file.h"

namespace bootduet::dos {

class ReplacementFile final : public OutputFile {
 public:
  // Opens `place` (which the walk reached without following any link blindly) for replacing or
  // creating. `loaded` is the file as it was read from there, if it was. Refuses a directory, a
  // device, a file without write permission bits or on a pseudo file system such as /proc with
  // 75; other failures map through the errno table.
  ReplacementFile(FileSystem& fs, HostPlace place, const struct stat* loaded);
  ~ReplacementFile() override;  // abandons what was not committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void write(std::string_view bytes) override;
  // Puts the new content in place. On failure the old file is as it was and no file of ours is
  // left behind (unless the old content could not be put back: then its copy stays).
  void commit() override;
  void abandon() noexcept override;

  // The file beside the target that the commit uses: the new content's file, or the copy of the
  // old content when writing in place; empty once committed or abandoned.
  const std::string& side_file() const { return side_name_; }
  bool writes_in_place() const { return in_place_; }

 private:
  void open(const HostPlace& place, const struct stat* loaded);
  bool try_new_file();
  void prepare_in_place();
  void commit_new_file();
  void commit_in_place();
  void name_copy();
  void commit_new_file_instead();
  bool put_old_content_back();
  void restore_times();
  void sync_directory();
  [[noreturn]] void fail(int errno_value);
  void remove_side_file() noexcept;
  // Makes the just-created `fd`, named `name`, our file beside the target.
  void adopt_side_file(int fd, std::string name);

  FileSystem& fs_;
  Descriptor directory_;
  std::string name_;
  std::optional<struct stat> old_;  // the file being replaced, if there is one
  FileMetadata metadata_;           // what it carries
  Descriptor old_fd_;               // it, opened for reading (and writing where we may) and locked
  bool rename_refused_ = false;     // the new file could not be renamed over it
  bool in_place_ = false;
  std::string side_name_;  // our file in the same directory
  Descriptor side_fd_;
  Descriptor out_fd_;  // the target itself when writing in place
  std::string content_;
  bool open_ = true;
};

}  // namespace bootduet::dos
