#include "dos/files.h"

#include <utility>

#include "errors/run_time_error.h"

namespace bootduet::dos {

Files::Files(std::unique_ptr<FileSystem> fs, DriveMap drives)
    : fs_(std::move(fs)), drives_(std::move(drives)) {}

Files::~Files() {
  abandon_all();
}

int Files::open_input(std::string_view dos_path, SourceSite site) {
  return at_statement(site, [&] {
    const HostPlace place = resolve(*fs_, dos_path, drives_);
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
      // now, is not what was loaded.
      if (!same_directory || (place.exists && place.name != loaded.name)) {
        throw RunTimeError(err::kPathFileAccessError);
      }
      if (!place.exists) place.name = loaded.name;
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

ReplacementFile& Files::output(int handle) {
  auto* file = std::get_if<std::unique_ptr<ReplacementFile>>(&find(handle));
  if (file == nullptr) throw RunTimeError(err::kBadFileMode);
  return **file;
}

bool Files::at_end(int handle, SourceSite site) {
  return at_statement(site, [&] { return input(handle).at_end(); });
}

std::string Files::read_line(int handle, SourceSite site) {
  return at_statement(site, [&] { return input(handle).read_line(); });
}

void Files::write(int handle, std::string_view bytes, SourceSite site) {
  at_statement(site, [&] {
    if (auto* volume = std::get_if<std::unique_ptr<VolumeOutputFile>>(&find(handle))) {
      return (*volume)->write(bytes);
    }
    try {
      output(handle).write(bytes);
    } catch (const RunTimeError&) {
      // A failed write has already dropped its temporary file; the handle goes with it.
      if (open_.count(handle) != 0 &&
          std::holds_alternative<std::unique_ptr<ReplacementFile>>(open_.at(handle))) {
        open_.erase(handle);
      }
      throw;
    }
  });
}

void Files::close_all(SourceSite site) {
  at_statement(site, [&] {
    std::map<int, OpenFile> closing;
    closing.swap(open_);
    // Commit in the order the files were opened; the first failure abandons the rest, which
    // the map's destruction does.
    for (auto& [handle, file] : closing) {
      if (auto* out = std::get_if<std::unique_ptr<ReplacementFile>>(&file)) (*out)->commit();
      if (auto* out = std::get_if<std::unique_ptr<VolumeOutputFile>>(&file)) (*out)->commit();
    }
  });
}

void Files::abandon_all() noexcept {
  // Destroying a file closes it; an uncommitted replacement removes its temporary file.
  open_.clear();
}

}  // namespace bootduet::dos
