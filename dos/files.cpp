#include "dos/files.h"

#include <utility>

#include "dos/replacement_file.h"
#include "dos/volume_files.h"
#include "errors/run_time_error.h"
#include "host/ascii_case.h"

namespace bootduet::dos {

namespace {

// Whether `now`, the name a walk reached in `directory`, names the file that the load reached
// there as `then`. Another spelling of it does when it is the only name there that DOS cannot
// tell from it: another program deleted the file and made it again in other letters. Where two
// such names stand, either could be the file the load read, so neither is.
bool names_loaded_file(FileSystem& fs, int directory, const std::string& then,
                       const std::string& now) {
  if (now == then) return true;
  if (!host::equal_ignoring_case(now, then)) return false;
  const auto spellings = spellings_of(fs, directory, now);
  return spellings && spellings->size() == 1;
}

// A file to be made must not stand beside another spelling of its name, which DOS could not
// tell from it. Only a link's text can name such a file: the walk finds a DOS name in any
// letters.
void refuse_second_spelling(FileSystem& fs, const HostPlace& place) {
  const auto spellings = spellings_of(fs, place.directory.get(), place.name);
  if (spellings && !spellings->empty()) throw RunTimeError(err::kPathFileAccessError);
}

}  // namespace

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
    // An image held from a save is given up: its locks would stand against this opening's.
    output_image_.reset();
    if (input_volume_ && dos_path.starts_with(input_volume_->dos_directory)) {
      const std::string_view name = dos_path.substr(input_volume_->dos_directory.size());
      if (!name.empty() && name.find_first_of("\\/") == std::string_view::npos) {
        if (!is_valid_dos_name(name)) throw RunTimeError(err::kBadFileName);
        std::vector<std::string> inside = input_volume_->directory.inside;
        inside.emplace_back(name);
        return open_in_volume(dos_path, input_volume_->directory, inside);
      }
    }
    HostPlace place = resolve_input(dos_path);
    if (place.volume) {
      VolumePath& volume = *place.volume;
      const std::vector<std::string> inside = volume.inside;
      // Remembered for the next file where the walk's last name inside the volume is the path's
      // last name.
      const std::size_t separator = dos_path.find_last_of("\\/");
      if (separator != std::string_view::npos && !inside.empty() &&
          inside.back() == dos_path.substr(separator + 1)) {
        volume.inside.pop_back();
        input_volume_ =
            InputVolume{std::string(dos_path.substr(0, separator + 1)), std::move(volume)};
        return open_in_volume(dos_path, input_volume_->directory, inside);
      }
      return open_in_volume(dos_path, volume, inside);
    }
    auto file = std::make_unique<InputFile>(*fs_, place);
    loaded_.insert_or_assign(std::string(dos_path), LoadedPlace{place.directory_status.st_dev,
                                                                place.directory_status.st_ino,
                                                                place.name, file->status(), false});
    return add(std::move(file));
  });
}

Files::LoadedPlace Files::loaded_in(const VolumePath& volume) {
  return {volume.directory_status.st_dev, volume.directory_status.st_ino, volume.name, {}, true};
}

int Files::open_in_volume(std::string_view dos_path, VolumePath& volume,
                          const std::vector<std::string>& inside) {
  disk::fat::ImageVolume& image = images_.open(*fs_, volume);
  auto file = std::make_unique<InputFile>(*fs_, std::make_unique<VolumeReader>(image, inside));
  loaded_.insert_or_assign(std::string(dos_path), loaded_in(volume));
  return add(std::move(file));
}

int Files::open_output(std::string_view dos_path, SourceSite site) {
  return at_statement(site, [&] {
    // Writing walks every path afresh, and opens an image afresh for writing: what was read may
    // have moved since.
    input_directory_.reset();
    input_volume_.reset();
    if (open_.empty()) images_.close_all();
    HostPlace place = resolve(*fs_, dos_path, drives_);
    const auto it = loaded_.find(dos_path);
    // A path that led into an image at the load must lead into the same image now, and one that
    // led to a host file must not lead into an image.
    if (it != loaded_.end() && it->second.in_volume != place.volume.has_value()) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    if (place.volume) {
      if (it != loaded_.end()) {
        const LoadedPlace now = loaded_in(*place.volume);
        const LoadedPlace& then = it->second;
        if (now.directory_device != then.directory_device ||
            now.directory_inode != then.directory_inode ||
            !names_loaded_file(*fs_, place.volume->directory.get(), then.name, now.name)) {
          throw RunTimeError(err::kPathFileAccessError);
        }
      }
      return add(
          std::make_unique<VolumeOutputFile>(image_for_saving(*place.volume), *place.volume));
    }
    output_image_.reset();
    const struct stat* loaded_file = nullptr;
    if (it != loaded_.end()) {
      const LoadedPlace& loaded = it->second;
      const bool same_directory = place.directory_status.st_dev == loaded.directory_device &&
                                  place.directory_status.st_ino == loaded.directory_inode;
      // Another file at the same place is fine, under the loaded name or another spelling of
      // it; another place, or a name DOS tells from the loaded one, is not what was loaded. A
      // file deleted since is made again under the name the walk gives a new file: upper case,
      // as DOS writes a name it creates (a link's own spelling where a link names it).
      if (!same_directory || (place.exists && !names_loaded_file(*fs_, place.directory.get(),
                                                                 loaded.name, place.name))) {
        throw RunTimeError(err::kPathFileAccessError);
      }
      loaded_file = &loaded.file;
    }
    if (!place.exists) refuse_second_spelling(*fs_, place);
    auto file = std::make_unique<ReplacementFile>(*fs_, std::move(place), loaded_file);
    return add(std::move(file));
  });
}

std::shared_ptr<disk::fat::ImageVolume> Files::image_for_saving(const VolumePath& path) {
  const struct stat& st = path.status;
  if (output_image_ && output_image_->device == st.st_dev && output_image_->inode == st.st_ino &&
      output_image_->partition == path.partition) {
    return output_image_->volume;
  }
  // Another image, or another partition of it: the one held gives up its locks first, which
  // would stand against this opening's own.
  output_image_.reset();
  std::shared_ptr<disk::fat::ImageVolume> image = open_image_for_saving(*fs_, path);
  if (image_holds_ > 0) output_image_ = OutputImage{st.st_dev, st.st_ino, path.partition, image};
  return image;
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
    // Input files need nothing more, and their images close before any commit can fail.
    std::erase_if(closing, [](const auto& open) {
      return std::holds_alternative<std::unique_ptr<InputFile>>(open.second);
    });
    if (image_holds_ == 0) close_images();
    // Commit in the order the files were opened; the first failure abandons the rest, which
    // the map's destruction does.
    try {
      for (auto& [handle, file] : closing) {
        if (auto* out = std::get_if<std::unique_ptr<OutputFile>>(&file)) (*out)->commit();
      }
    } catch (...) {
      output_image_.reset();  // what a failed save left in memory is never written on
      throw;
    }
  });
}

void Files::abandon_all() noexcept {
  for (auto& [handle, file] : open_) {
    if (auto* out = std::get_if<std::unique_ptr<OutputFile>>(&file)) (*out)->abandon();
  }
  open_.clear();
  close_images();
  input_directory_.reset();
}

void Files::close_images() noexcept {
  input_volume_.reset();
  images_.close_all();
  output_image_.reset();
}

Files::ImageHold::~ImageHold() {
  if (--files_.image_holds_ == 0 && files_.open_.empty()) files_.close_images();
}

}  // namespace bootduet::dos
