#include "dos/files.h"

#include <utility>

#include "dos/replacement_file.h"
#include "dos/volume_files.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

Files::Files(std::unique_ptr<FileSystem> fs, DriveMap drives)
    : fs_(std::move(fs)), drives_(std::move(drives)) {}

Files::~Files() {
  abandon_all();
}

HostPlace Files::resolve_input(std::string_view dos_path) {
  // Files read one after the other from one directory walk to it once and read its names at
  // most once.
  if (!input_directory_ || !dos_path.starts_with(input_directory_->dos_directory)) {
    HostPlace in_volume;
    input_directory_ = resolve_directory(*fs_, dos_path, drives_, &in_volume);
    if (in_volume.volume) return in_volume;
  }
  if (input_directory_) return resolve_in(*fs_, *input_directory_, dos_path, drives_);
  return resolve(*fs_, dos_path, drives_);
}

int Files::open_input(std::string_view dos_path, SourceSite site) {
  return at_statement(site, [&] {
    const HostPlace place = resolve_input(dos_path);
    if (place.volume) {
      auto file = std::make_unique<InputFile>(*fs_, *place.volume);
      loaded_.insert_or_assign(std::string(dos_path),
                               LoadedPlace{0, 0, {}, {}, place.volume->image});
      return add(std::move(file));
    }
    auto file = std::make_unique<InputFile>(*fs_, place);
    loaded_.insert_or_assign(std::string(dos_path), LoadedPlace{place.directory_status.st_dev,
                                                                place.directory_status.st_ino,
                                                                place.name,
                                                                file->status(),
                                                                {}});
    return add(std::move(file));
  });
}

int Files::open_output(std::string_view dos_path, SourceSite site) {
  return at_statement(site, [&] {
    // Writing walks every path afresh: what was read may have moved since.
    input_directory_.reset();
    HostPlace place = resolve(*fs_, dos_path, drives_);
    const auto it = loaded_.find(dos_path);
    // A path that led into an image at the load must lead into the same image now, and one that
    // led to a host file must not lead into an image.
    if (it != loaded_.end() &&
        (place.volume ? place.volume->image : std::string()) != it->second.image) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    if (place.volume) {
      return add(std::make_unique<VolumeOutputFile>(*fs_, *place.volume));
    }
    const struct stat* loaded_file = nullptr;
    if (it != loaded_.end()) {
      const LoadedPlace& loaded = it->second;
      const bool same_directory = place.directory_status.st_dev == loaded.directory_device &&
                                  place.directory_status.st_ino == loaded.directory_inode;
      // Another file at the same place is fine; another place, or the name spelled otherwise
      // now, is not what was loaded. A file deleted since is made again under the name the walk
      // gives a new file: upper case, as DOS writes a name it creates (a link's own spelling
      // where a link names it).
      if (!same_directory || (place.exists && place.name != loaded.name)) {
        throw RunTimeError(err::kPathFileAccessError);
      }
      loaded_file = &loaded.file;
    }
    auto file = std::make_unique<ReplacementFile>(*fs_, std::move(place), loaded_file);
    return add(std::move(file));
  });
}

int Files::add(OpenFile file) {
  const int handle = next_handle_++;
  open_.emplace(handle, std::move(file));
  return handle;
}

Files::OpenFile& Files::find(int handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) throw RunTimeError(err::kBadFileNameOrNumber);
  return it->second;
}

InputFile& Files::input(int handle) {
  auto* file = std::get_if<std::unique_ptr<InputFile>>(&find(handle));
  if (file == nullptr) throw RunTimeError(err::kBadFileMode);
  return **file;
}

OutputFile& Files::output(int handle) {
  auto* file = std::get_if<std::unique_ptr<OutputFile>>(&find(handle));
  if (file == nullptr) throw RunTimeError(err::kBadFileMode);
  return **file;
}

bool Files::at_end(int handle, SourceSite site) {
  return at_statement(site, [&] { return input(handle).at_end(); });
}

std::string Files::read_line(int handle, SourceSite site) {
  return at_statement(site, [&] { return input(handle).read_line(); });
}

void Files::append_lines(int handle, std::string& text, std::size_t limit, SourceSite site) {
  at_statement(site, [&] { input(handle).append_lines(text, limit); });
}

void Files::write(int handle, std::string_view bytes, SourceSite site) {
  at_statement(site, [&] { output(handle).write(bytes); });
}

void Files::close_all(SourceSite site) {
  at_statement(site, [&] {
    std::map<int, OpenFile> closing;
    closing.swap(open_);
    // Commit in the order the files were opened; the first failure abandons the rest, which
    // the map's destruction does.
    for (auto& [handle, file] : closing) {
      if (auto* out = std::get_if<std::unique_ptr<OutputFile>>(&file)) (*out)->commit();
    }
  });
}

void Files::abandon_all() noexcept {
  for (auto& [handle, file] : open_) {
    if (auto* out = std::get_if<std::unique_ptr<OutputFile>>(&file)) (*out)->abandon();
  }
  open_.clear();
  input_directory_.reset();
}

}  // namespace bootduet::dos
