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
#include "dos/volume_files.h"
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
  // swapped in since cannot send the text elsewhere. A file another program made again there
  // in other letters is the file, written under its present name unless another name there
  // differs from it only in case (75). A file deleted since is created again there, its name in
  // upper case like any file a save creates; never beside a name that differs from it only in
  // case (75).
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
  // failure the rest are abandoned and the first error is raised. The disk images that input
  // files were read from close too, unless an ImageHold keeps them.
  void close_all(SourceSite site = SourceSite::current());
  // The error path: closes everything, drops unfinished output, leaves old files intact.
  void abandon_all() noexcept;

  // While one lives, a disk image that a file was read from stays open after close_all for the
  // next file read from it, and one that a file was written into for the next file written into
  // it (the same image file and partition, as the walk finds it afresh), with its locks and
  // the checks made when it was opened; each closes when the last hold ends. A handler that reads
  // or saves both files in one image holds it for its own run: no image stays open between
  // handlers.
  class ImageHold {
   public:
    explicit ImageHold(Files& files) : files_(files) { ++files_.image_holds_; }
    ~ImageHold();
    ImageHold(const ImageHold&) = delete;
    ImageHold& operator=(const ImageHold&) = delete;

   private:
    Files& files_;
  };

 private:
  using OpenFile = std::variant<std::unique_ptr<InputFile>, std::unique_ptr<OutputFile>>;
  int add(OpenFile file);  // a new handle for it
  HostPlace resolve_input(std::string_view dos_path);
  // Opens the file `inside` names in the volume that `volume` leads into, for `dos_path`.
  int open_in_volume(std::string_view dos_path, VolumePath& volume,
                     const std::vector<std::string>& inside);
  void close_images() noexcept;
  OpenFile& find(int handle);
  InputFile& input(int handle);
  OutputFile& output(int handle);

  // Where a path read before led: a host file, or a file inside the image or device that
  // `name` in the directory names.
  struct LoadedPlace {
    dev_t directory_device;
    ino_t directory_inode;
    std::string name;
    struct stat file;  // a host file's own status
    bool in_volume;
  };
  static LoadedPlace loaded_in(const VolumePath& volume);

  std::unique_ptr<FileSystem> fs_;
  DriveMap drives_;
  std::map<std::string, LoadedPlace, std::less<>> loaded_;
  // Before the open files, which read through the volumes it holds, so that it outlives them.
  InputImages images_;
  int image_holds_ = 0;
  // The image last written into, while a hold lives.
  struct OutputImage {
    dev_t device;
    ino_t inode;
    int partition;
    std::shared_ptr<disk::fat::ImageVolume> volume;
  };
  std::optional<OutputImage> output_image_;
  std::shared_ptr<disk::fat::ImageVolume> image_for_saving(const VolumePath& path);
  // Where the last file read from a volume was, while its image is open: the walk to the image
  // and the directory within it, for the next file there.
  struct InputVolume {
    std::string dos_directory;  // the DOS path before the file's name, its separator included
    VolumePath directory;       // `inside` names that directory
  };
  std::optional<InputVolume> input_volume_;
  std::map<int, OpenFile> open_;
  // Where the last file opened for input was, until a file is opened for output or all are
  // abandoned.
  std::optional<HostDirectory> input_directory_;
  int next_handle_ = 1;
};

}  // namespace bootduet::dos
