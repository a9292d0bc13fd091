// A test double for the files of one disk image: held in memory, with every write and flush a
// save makes to any of them kept in one log, so that a test can see the order they reached the
// medium in and rebuild what a power cut at any moment would leave (power_cut_replay.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"

namespace bootduet::disk::container::testing {

// One write or flush, of the file at `file` in the image's list.
struct RecordedEvent {
  std::size_t file = 0;
  bool flush = false;
  std::uint64_t offset = 0;  // of a write
  std::string bytes;         // of a write
};

// The files of one image (the main file, its extents, its parents), by the names the image knows
// them by. They outlive every device opened on them, so that one save after another reopens the
// image and finds what the last one wrote.
class RecordedImage {
 public:
  // Adds a file; its bytes now are what a replay starts from. Returns its index.
  std::size_t add_file(std::string name, std::string bytes);

  std::size_t file_count() const { return files_.size(); }
  const std::string& name(std::size_t file) const { return files_[file].name; }
  const std::string& original(std::size_t file) const { return files_[file].original; }
  const std::string& current(std::size_t file) const {
    const File& f = files_[file];
    return f.changed ? *f.changed : f.original;
  }
  // The file a name finds: the same name, or the same last component of a path (with either
  // separator), as the image's directory would find it.
  std::optional<std::size_t> find(std::string_view name) const;

  // A device on a file: reads what was written so far; every write and flush goes to the log.
  std::unique_ptr<BlockDevice> open(std::size_t file);
  const std::vector<RecordedEvent>& log() const { return log_; }
  // Puts back the original bytes under every logged write, and empties the log: cheap however
  // large the files, so that one image can take state after state.
  void restore();

 private:
  struct File {
    std::string name;
    std::string original;
    // A copy made at the first write, so that an image only read (a replayed state, a parent)
    // holds its bytes once.
    std::optional<std::string> changed;
  };
  friend class RecordingDevice;
  std::vector<File> files_;
  std::vector<RecordedEvent> log_;
};

// Hands out the recorded files for the names an image gives its parents and extents; a name it
// does not hold is 53, as a missing file is.
class RecordingOpener final : public FileOpener {
 public:
  explicit RecordingOpener(RecordedImage& image) : image_(image) {}
  Opened open_parent(const std::string& name) const override;
  Opened open_part(const std::string& name, bool writable) const override;
  // Every file's name, as if all lay in the image's own directory.
  std::vector<std::string> names_in(const std::string& directory) const override;

 private:
  Opened opened(const std::string& name) const;
  RecordedImage& image_;
};

}  // namespace bootduet::disk::container::testing
