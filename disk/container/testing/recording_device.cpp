/*
 * Keeps files in memory behind the block device interface and logs what is done to them. A device
 * is only a reference to the image and a file index, so the image must outlive its devices and
 * stay at the same address. Writes go to a changed copy and then to the log, reads see that copy,
 * and restore walks the log to undo it. The opener turns names into such devices.
 */
#include "disk/container/testing/recording_device.h"

#include <algorithm>
#include <cstring>

#include "errors/run_time_error.h"

namespace bootduet::disk::container::testing {

namespace {

std::string_view last_component(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

}  // namespace

class RecordingDevice final : public BlockDevice {
 public:
  RecordingDevice(RecordedImage& image, std::size_t file) : image_(image), file_(file) {}

  std::uint64_t size() const override { return bytes().size(); }

  void read(std::uint64_t offset, std::span<char> out) override {
    const std::string& b = bytes();
    // The first test keeps the subtraction in the second from wrapping. A read that ends exactly
    // at the end of the file passes.
    if (offset > b.size() || out.size() > b.size() - offset) {
      throw RunTimeError(err::kDeviceIoError);
    }
    std::memcpy(out.data(), b.data() + offset, out.size());
  }

  void write(std::uint64_t offset, std::span<const char> data) override {
    RecordedImage::File& file = image_.files_[file_];
    // The original stays untouched, because restore and replay both start from it.
    if (!file.changed) file.changed = file.original;
    std::string& b = *file.changed;
    if (offset + data.size() > b.size()) b.resize(offset + data.size());  // a file grows
    std::memcpy(b.data() + offset, data.data(), data.size());
    // The event owns a copy of the data, so the caller may reuse its buffer.
    image_.log_.push_back({file_, false, offset, std::string(data.begin(), data.end())});
  }

  void flush() override { image_.log_.push_back({file_, true, 0, {}}); }

 private:
  const std::string& bytes() const { return image_.current(file_); }
  RecordedImage& image_;
  std::size_t file_;
};

std::size_t RecordedImage::add_file(std::string name, std::string bytes) {
  files_.push_back({std::move(name), std::move(bytes), std::nullopt});
  return files_.size() - 1;
}

std::optional<std::size_t> RecordedImage::find(std::string_view name) const {
  // Exact names are tried across all files first, so a full path is not taken by an earlier file
  // that shares its last component. In the second pass the file added first wins.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].name == name) return i;
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (last_component(files_[i].name) == last_component(name)) return i;
  }
  return std::nullopt;
}

std::unique_ptr<BlockDevice> RecordedImage::open(std::size_t file) {
  return std::make_unique<RecordingDevice>(*this, file);
}

void RecordedImage::restore() {
  for (const RecordedEvent& e : log_) {
    File& file = files_[e.file];
    // A write that starts past the original end has nothing to put back; the resize below cuts it
    // off.
    if (e.flush || !file.changed || e.offset >= file.original.size()) continue;
    // Only the part over original bytes is copied: a 24-byte write at 500 in a 512-byte file
    // restores 12.
    const std::size_t length =
        std::min<std::size_t>(e.bytes.size(), file.original.size() - e.offset);
    std::memcpy(file.changed->data() + e.offset, file.original.data() + e.offset, length);
  }
  for (File& file : files_) {
    // The changed copy is kept at its original size, so the next write needs no new copy of the
    // file.
    if (file.changed) file.changed->resize(file.original.size());
  }
  log_.clear();
}

FileOpener::Opened RecordingOpener::opened(const std::string& name) const {
  const std::optional<std::size_t> file = image_.find(name);
  if (!file) throw RunTimeError(err::kFileNotFound);
  Opened result;
  result.file = image_.open(*file);
  // Each recorded file is a file of its own to the checks that tell files apart.
  result.status.st_dev = 1;
  // The index plus one gives each file its own nonzero inode number on the shared device.
  result.status.st_ino = static_cast<ino_t>(*file + 1);
  result.status.st_mode = S_IFREG | 0644;
  result.status.st_size = static_cast<off_t>(image_.current(*file).size());
  return result;
}

FileOpener::Opened RecordingOpener::open_parent(const std::string& name) const {
  Opened result = opened(name);
  // The parent gets an opener on the same image, so names it holds in turn are looked up in the
  // same list.
  result.beside = std::make_unique<RecordingOpener>(image_);
  return result;
}

FileOpener::Opened RecordingOpener::open_part(const std::string& name, bool /*writable*/) const {
  return opened(name);
}

std::vector<std::string> RecordingOpener::names_in(const std::string& directory) const {
  std::vector<std::string> names;
  if (directory != ".") return names;
  for (std::size_t file = 0; file < image_.file_count(); ++file) names.push_back(image_.name(file));
  return names;
}

}  // namespace bootduet::disk::container::testing
