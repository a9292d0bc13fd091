// The open-file table behind the program's file statements: open for input or output by DOS
// path, read lines, write bytes, close all.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dos/dos_path.h"
#include "dos/file_system.h"
#include "dos/input_file.h"
#include "dos/output_file.h"
#include "errors/source_site.h"

namespace bootduet::dos {

class Files {
 public:
  explicit Files(std::unique_ptr<FileSystem> fs = posix_file_system(), DriveMap drives = {});
  ~Files();  // abandons unfinished output: only close_all puts new content in place
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Each returns a handle number for the other calls. Opening for input notes where the path
  // led (the directory and the name finally reached, through any links).
  int open_input(std::string_view dos_path, SourceSite site = SourceSite::current());
  // Creates the file or replaces its content; the replacement happens at close_all. A path that
  // was read before must still lead where it led then, or the open is refused with 75: a link
  // swapped in since cannot send the text elsewhere. A file deleted since is created again
  // there, its name in upper case like any file a save creates.
  int open_output(std::string_view dos_path, SourceSite site = SourceSite::current());

  // True when no further byte can be read (physical end or Ctrl-Z).
  bool at_end(int handle, SourceSite site = SourceSite::current());
  std::string read_line(int handle, SourceSite site = SourceSite::current());
  // Reads every line left, appending each with CR LF to `text`: what a loop of at_end and
  // read_line would gather, without a string per line. Raises 14 when `text` would pass
  // `limit`.
  void append_lines(int handle, std::string& text, std::size_t limit,
                    SourceSite site = SourceSite::current());
  void write(int handle, std::string_view bytes, SourceSite site = SourceSite::current());

  // Closes every file. Output files are committed one by one, each all or nothing; after a
  // failure the rest are abandoned and the first error is raised.
  void close_all(SourceSite site = SourceSite::current());
  // The error path: closes everything, drops unfinished output, leaves old files intact.
  void abandon_all() noexcept;

 private:
  using OpenFile = std::variant<std::unique_ptr<InputFile>, std::unique_ptr<OutputFile>>;
  int add(OpenFile file);  // a new handle for it
  HostPlace resolve_input(std::string_view dos_path);
  OpenFile& find(int handle);
  InputFile& input(int handle);
  OutputFile& output(int handle);

  // Where a path read before led.
  struct LoadedPlace {
    dev_t directory_device;
    ino_t directory_inode;
    std::string name;
    struct stat file;
    std::string image;  // inside a volume: the image or device it was read from
  };

  std::unique_ptr<FileSystem> fs_;
  DriveMap drives_;
  std::map<std::string, LoadedPlace, std::less<>> loaded_;
  std::map<int, OpenFile> open_;
  // Where the last file opened for input was, until a file is opened for output or all are
  // abandoned.
  std::optional<HostDirectory> input_directory_;
  int next_handle_ = 1;
};

}  // namespace bootduet::dos
