#include "dos/dos_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "errors/run_time_error.h"
#include "host/ascii_case.h"
#include "host/errno_errors.h"

namespace bootduet::dos {

namespace {

// As many links as Linux follows in one lookup; one more is ELOOP.
constexpr int kMaxLinks = 40;

constexpr bool is_dos_separator(char c) {
  return c == '\\' || c == '/';
}

// A machine file the walk went through, and what it named.
struct MachineOrigin {
  std::string file;   // its name
  std::string named;  // the path it gave, as written
  bool folder = false;
  // Who must own what it names: the machine file's owner, when root walks another user's file,
  // so that such a file leads root to nothing its owner could not have named.
  std::optional<uid_t> owner;
};

// One name still to look up. Names from the DOS path match without regard to case; names from
// a link's text, a machine file or the mount base are host names and match exactly.
struct Step {
  std::string name;
  bool from_dos;
  int partition = 0;                       // of the volume this name is, when it was written NAME:N
  const MachineOrigin* machine = nullptr;  // the machine file that gave this name
  bool machine_target = false;             // the last of its names: the disk or folder
};

template <typename IsSeparator>
std::vector<Step> split(std::string_view path, bool from_dos, IsSeparator is_separator) {
  std::vector<Step> steps;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) steps.push_back({std::string(path.substr(start, i - start)), from_dos});
      start = i + 1;
    }
  }
  return steps;
}

[[noreturn]] void raise(int errno_value) {
  throw RunTimeError(host::run_time_error_for_errno(errno_value, host::FailedOn::kNameInDirectory));
}

Descriptor open_directory(FileSystem& fs, int at, const std::string& name) {
  const int fd = fs.open_at(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) raise(errno);
  return Descriptor(fs, fd);
}

// The entry of the directory that equals `name` without regard to ASCII case; the first in
// byte order when several do. The names are read into `listing` unless it holds them already.
std::optional<std::string> case_insensitive_match(FileSystem& fs, int directory,
                                                  const std::string& name,
                                                  DirectoryListing& listing) {
  if (!listing.read) {
    listing.names.clear();
    if (fs.list_directory(directory, &listing.names) != 0) {
      // A directory we may search but not read hides its other spellings: the name is missing.
      if (errno == EACCES) return std::nullopt;
      raise(errno);
    }
    listing.read = true;
  }
  const std::string* best = nullptr;
  for (const std::string& candidate : listing.names) {
    if (host::equal_ignoring_case(candidate, name) && (best == nullptr || candidate < *best)) {
      best = &candidate;
    }
  }
  return best == nullptr ? std::nullopt : std::optional<std::string>(*best);
}

struct stat status_of(FileSystem& fs, int fd) {
  struct stat st {};
  if (fs.fstat(fd, &st) != 0) raise(errno);
  return st;
}

// What a machine file names must be what it says: a disk image or device, or a folder for
// DOSBox's mount; and, where root walks another user's machine file, that user's own.
void check_machine_target(const MachineOrigin& origin, const struct stat& st) {
  const std::string what =
      (origin.folder ? "the folder it names, " : "the disk it names, ") + origin.named;
  if (origin.owner && st.st_uid != *origin.owner) {
    throw RunTimeError(err::kPathFileAccessError,
                       origin.file + ": " + what +
                           ", belongs to another user than the machine file; open it as its "
                           "owner, or name it yourself");
  }
  if (origin.folder && !S_ISDIR(st.st_mode)) {
    throw RunTimeError(err::kPathNotFound, origin.file + ": " + what + ", is no folder");
  }
  if (!origin.folder && S_ISDIR(st.st_mode)) {
    throw RunTimeError(err::kDiskMediaError,
                       origin.file + ": " + what + ", is a folder, not a disk image");
  }
}

// The names a machine file gives for its disk or folder, and where they start when not in the
// machine file's own folder: the root for an absolute path, the home folder for DOSBox's "~".
struct MachineSteps {
  std::vector<Step> steps;
  Descriptor start;
};

MachineSteps machine_steps(FileSystem& fs, const MachineOrigin& origin,
                           const disk::machine::MachineDrive& drive, int partition) {
  MachineSteps named;
  named.steps = split(drive.path, false, [](char c) { return c == '/'; });
  if (named.steps.empty()) named.steps.push_back({".", false});
  for (Step& n : named.steps) n.machine = &origin;
  named.steps.back().partition = partition;
  named.steps.back().machine_target = true;
  if (drive.from_home) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      throw RunTimeError(err::kPathNotFound,
                         origin.file + ": it names a folder in ~, and HOME names no folder");
    }
    named.start = open_directory(fs, AT_FDCWD, home);
  } else if (drive.path.front() == '/') {
    named.start = open_directory(fs, AT_FDCWD, "/");
  }
  return named;
}

// The volume that the open file `entry` (of status `status`), called `name` in `directory`, is,
// with `steps` the names inside it.
HostPlace volume_place(FileSystem& fs, Descriptor directory, Descriptor entry,
                       const struct stat& status, std::string name, int partition,
                       const std::deque<Step>& steps, Descriptor contents = {}) {
  VolumePath volume;
  volume.contents = std::move(contents);
  volume.directory_status = status_of(fs, directory.get());
  volume.name = std::move(name);
  volume.entry = std::move(entry);
  volume.status = status;
  volume.directory = std::move(directory);
  volume.partition = partition;
  for (const Step& step : steps) volume.inside.push_back(step.name);
  HostPlace place;
  place.volume = std::move(volume);
  return place;
}

// Looks `steps` up from `start`. Every step opens exactly one name of an open directory without
// following it; a link is read and its text walked as further steps, and so is what a machine
// file names. `start_listing` holds the names of `start` once a lookup there read them;
// `machines` holds the machine files met on the way, `machine` the one whose names are being
// looked up.
HostPlace walk_steps(FileSystem& fs, Descriptor start, std::deque<Step> steps,
                     DirectoryListing* start_listing, std::deque<MachineOrigin>& machines,
                     const MachineOrigin*& machine) {
  if (steps.empty()) steps.push_back({".", false});  // the path names its start itself
  Descriptor directory = std::move(start);
  int links = 0;
  bool in_start = true;
  while (true) {
    Step step = std::move(steps.front());
    steps.pop_front();
    machine = step.machine;
    const bool last = steps.empty();
    int fd = fs.open_at(directory.get(), step.name, O_PATH | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ENOENT && step.from_dos) {
      DirectoryListing here;
      DirectoryListing& listing = in_start && start_listing != nullptr ? *start_listing : here;
      if (auto match = case_insensitive_match(fs, directory.get(), step.name, listing)) {
        step.name = std::move(*match);
        fd = fs.open_at(directory.get(), step.name, O_PATH | O_NOFOLLOW, 0);
      } else {
        errno = ENOENT;
      }
    }
    if (fd < 0 && errno == ENOENT && step.from_dos && !last && step.partition == 0) {
      // DISK.IMG:2 names partition 2 of DISK.IMG: look the image up under its own name.
      if (const auto split_name = partition_name(step.name)) {
        steps.push_front({std::string(split_name->name), true, split_name->partition});
        continue;
      }
    }
    if (fd < 0) {
      if (errno != ENOENT) raise(errno);
      if (!last) throw RunTimeError(err::kPathNotFound);
      HostPlace place;
      place.directory_status = status_of(fs, directory.get());
      place.directory = std::move(directory);
      place.name = std::move(step.name);
      if (step.from_dos) {
        for (char& c : place.name) c = host::ascii_upper(c);  // as DOS stores a name it creates
      }
      return place;
    }
    Descriptor entry(fs, fd);
    const struct stat st = status_of(fs, entry.get());

    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) throw RunTimeError(err::kPathNotFound);
      std::string text;
      if (fs.read_link_at(entry.get(), "", &text) != 0) raise(errno);
      if (text.empty()) throw RunTimeError(err::kPathNotFound);
      std::vector<Step> target = split(text, false, [](char c) { return c == '/'; });
      if (text.front() == '/') {
        directory = open_directory(fs, AT_FDCWD, "/");
        in_start = false;
      }
      if (target.empty()) target.push_back({".", false});
      for (Step& t : target) t.machine = step.machine;
      // The link stands for the image, or the machine file's disk, that it names.
      target.back().partition = step.partition;
      target.back().machine_target = step.machine_target;
      steps.insert(steps.begin(), target.begin(), target.end());
      continue;
    }
    if (step.machine_target) check_machine_target(*step.machine, st);
    if (last) {
      HostPlace place;
      place.directory_status = status_of(fs, directory.get());
      place.directory = std::move(directory);
      place.name = std::move(step.name);
      place.exists = true;
      place.file = st;
      return place;
    }
    if (S_ISDIR(st.st_mode) && step.partition == 0) {
      directory = std::move(entry);
      in_start = false;
      continue;
    }
    // A machine file with more of the path after it stands for the disk or folder it names.
    Descriptor contents;
    if (step.machine == nullptr || step.machine_target) {
      if (auto drive = machine_drive_of(fs, directory.get(), step.name, st, contents)) {
        if (step.machine != nullptr) {
          throw RunTimeError(err::kDiskMediaError,
                             step.machine->file + ": the disk it names, " + step.machine->named +
                                 ", is another machine file; name a disk image");
        }
        MachineOrigin& origin = machines.emplace_back();
        origin.file = step.name;
        origin.named = drive->path;
        origin.folder = drive->folder;
        if (::geteuid() == 0 && st.st_uid != 0) origin.owner = st.st_uid;
        machine = &origin;
        MachineSteps named = machine_steps(fs, origin, *drive, step.partition);
        if (named.start.valid()) directory = std::move(named.start);
        in_start = false;
        steps.insert(steps.begin(), named.steps.begin(), named.steps.end());
        continue;
      }
    }
    // A disk image or a device with more of the path after it is a volume to enter; a machine
    // file names a disk, not a place inside one.
    if (may_hold_volume(st) && (step.machine == nullptr || step.machine_target)) {
      return volume_place(fs, std::move(directory), std::move(entry), st, std::move(step.name),
                          step.partition, steps, std::move(contents));
    }
    throw RunTimeError(err::kPathNotFound);
  }
}

HostPlace walk(FileSystem& fs, Descriptor start, std::deque<Step> steps,
               DirectoryListing* start_listing = nullptr) {
  std::deque<MachineOrigin> machines;  // stable addresses for the steps that point at them
  const MachineOrigin* machine = nullptr;
  try {
    return walk_steps(fs, std::move(start), std::move(steps), start_listing, machines, machine);
  } catch (RunTimeError& error) {
    if (machine != nullptr) {
      error.set_reason_if_unset(machine->file + ": the " + (machine->folder ? "folder" : "disk") +
                                " it names, " + machine->named + ", cannot be opened (" +
                                std::string(error.message()) + ")");
    }
    throw;
  }
}

// Where a drive letter starts: a directory, or the image or device that the drive is.
struct DriveStart {
  Descriptor directory;
  Descriptor volume;        // the image or device when the drive is one, `directory` holding it
  std::string volume_name;  // its name there
};

DriveStart drive_root(FileSystem& fs, char letter, bool absolute, const DriveMap& drives) {
  const char lower = host::ascii_lower(letter);
  if (lower == 'c') return {open_directory(fs, AT_FDCWD, absolute ? "/" : "."), {}, {}};
  // Another drive's current directory is its root.
  std::deque<Step> steps;
  for (Step& s : split(drives.mount_base, false, [](char c) { return c == '/'; })) {
    steps.push_back(std::move(s));
  }
  steps.push_back({std::string(1, lower), false});
  try {
    const bool from_root = !drives.mount_base.empty() && drives.mount_base.front() == '/';
    HostPlace place = walk(fs, open_directory(fs, AT_FDCWD, from_root ? "/" : "."), steps);
    if (place.exists && S_ISDIR(place.file.st_mode)) {
      return {open_directory(fs, place.directory.get(), place.name), {}, {}};
    }
    if (place.exists && may_hold_volume(place.file)) {
      const int fd = fs.open_at(place.directory.get(), place.name, O_PATH | O_NOFOLLOW, 0);
      if (fd >= 0) return {std::move(place.directory), Descriptor(fs, fd), place.name};
    }
  } catch (const RunTimeError&) {
  }
  throw RunTimeError(err::kDeviceUnavailable);
}

}  // namespace

std::optional<std::vector<std::string>> spellings_of(FileSystem& fs, int directory,
                                                     std::string_view name) {
  std::vector<std::string> names;
  if (fs.list_directory(directory, &names) != 0) {
    if (errno == EACCES) return std::nullopt;
    raise(errno);
  }
  std::erase_if(names,
                [name](const std::string& n) { return !host::equal_ignoring_case(n, name); });
  std::sort(names.begin(), names.end());
  return names;
}

bool is_valid_dos_name(std::string_view component) {
  if (component.empty() || component.front() == ' ' || component.back() == ' ') return false;
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::optional<HostDirectory> resolve_directory(FileSystem& fs, std::string_view dos_path,
                                               const DriveMap& drives, HostPlace* in_volume) {
  const std::size_t separator = dos_path.find_last_of("\\/");
  if (separator == std::string_view::npos || separator + 1 == dos_path.size()) return std::nullopt;
  // A last name DOS refuses is refused before any walk, as `resolve` does it.
  if (!is_valid_dos_name(dos_path.substr(separator + 1))) return std::nullopt;
  const std::string_view directory_part = dos_path.substr(0, separator + 1);
  // The directory's own "." entry there: the walk of every name before it, as the path's
  // walk does it, ending in the directory itself.
  HostPlace place = resolve(fs, std::string(directory_part) + ".", drives);
  if (place.volume) {
    // Inside the volume the names are the path's own, up to the "." that stands for its last.
    std::vector<std::string>& inside = place.volume->inside;
    if (in_volume != nullptr && !inside.empty() && inside.back() == ".") {
      inside.back() = std::string(dos_path.substr(separator + 1));
      *in_volume = std::move(place);
    }
    return std::nullopt;
  }
  if (!place.exists) return std::nullopt;
  HostDirectory found;
  found.dos_directory = std::string(directory_part);
  found.directory = std::move(place.directory);
  return found;
}

HostPlace resolve_in(FileSystem& fs, HostDirectory& directory, std::string_view dos_path,
                     const DriveMap& drives) {
  const std::string_view name = dos_path.substr(directory.dos_directory.size());
  if (!dos_path.starts_with(directory.dos_directory) || name.empty() ||
      name.find_first_of("\\/") != std::string_view::npos) {
    return resolve(fs, dos_path, drives);
  }
  if (!is_valid_dos_name(name)) throw RunTimeError(err::kBadFileName);
  const int fd = fs.open_at(directory.directory.get(), ".", O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) raise(errno);
  return walk(fs, Descriptor(fs, fd), {Step{std::string(name), true}}, &directory.listing);
}

HostPlace resolve(FileSystem& fs, std::string_view dos_path, const DriveMap& drives) {
  if (dos_path.empty()) throw RunTimeError(err::kBadFileName);
  std::string_view rest = dos_path;
  std::optional<char> drive;
  if (rest.size() >= 2 && rest[1] == ':' && host::ascii_lower(rest[0]) >= 'a' &&
      host::ascii_lower(rest[0]) <= 'z') {
    drive = rest[0];
    rest.remove_prefix(2);
  }
  // The drive is looked at before the names.
  const bool absolute = !rest.empty() && is_dos_separator(rest.front());
  DriveStart start = drive ? drive_root(fs, *drive, absolute, drives)
                           : DriveStart{open_directory(fs, AT_FDCWD, absolute ? "/" : "."), {}, {}};
  const std::vector<Step> parts = split(rest, true, is_dos_separator);
  for (const Step& part : parts) {
    if (!is_valid_dos_name(part.name)) throw RunTimeError(err::kBadFileName);
  }
  std::deque<Step> steps(parts.begin(), parts.end());
  if (start.volume.valid()) {
    const struct stat status = status_of(fs, start.volume.get());
    return volume_place(fs, std::move(start.directory), std::move(start.volume), status,
                        std::move(start.volume_name), 0, steps);
  }
  return walk(fs, std::move(start.directory), std::move(steps));
}

}  // namespace bootduet::dos
