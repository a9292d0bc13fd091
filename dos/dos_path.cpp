#include "dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

constexpr bool is_separator(char c) {
  return c == '\\' || c == '/';
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c ^ 0x20) : c;
}
constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c ^ 0x20) : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two separators in a row leave an empty name between them, which DOS refuses.
bool has_empty_component(std::string_view path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (is_separator(path[i - 1]) && is_separator(path[i])) return true;
  }
  return false;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string joined(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry of `directory` that equals `name` without regard to ASCII case; the first in byte
// order when several do.
std::optional<std::string> case_insensitive_match(const std::string& directory,
                                                  std::string_view name) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view candidate(entry->d_name);
    if (equal_ignoring_case(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  return best;
}

// The host directory a drive letter starts from; empty means the working directory.
std::string drive_root(char letter, bool absolute, const DriveMap& drives,
                       std::optional<VolumePath>* volume) {
  const char lower = ascii_lower(letter);
  if (lower == 'c') return absolute ? "/" : "";
  // Another drive's current directory is its root.
  std::string root = joined(drives.mount_base, std::string_view(&lower, 1));
  if (volume != nullptr && (*volume = volume_of_drive(root))) return root;
  if (!is_directory(root)) throw RunTimeError(err::kDeviceUnavailable);
  return root;
}

}  // namespace

bool is_valid_dos_name(std::string_view component) {
  if (component.empty() || component.front() == ' ' || component.back() == ' ') return false;
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string to_host_path(std::string_view dos_path, const DriveMap& drives,
                         std::optional<VolumePath>* volume) {
  if (dos_path.empty()) throw RunTimeError(err::kBadFileName);
  std::string_view rest = dos_path;
  std::optional<char> drive;
  if (rest.size() >= 2 && rest[1] == ':' && ascii_lower(rest[0]) >= 'a' &&
      ascii_lower(rest[0]) <= 'z') {
    drive = rest[0];
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && is_separator(rest.front());
  std::string host = drive ? drive_root(*drive, absolute, drives, volume) : (absolute ? "/" : "");

  if (has_empty_component(rest)) throw RunTimeError(err::kBadFileName);
  const std::vector<std::string_view> parts = split_components(rest);
  for (const std::string_view part : parts) {
    if (!is_valid_dos_name(part)) throw RunTimeError(err::kBadFileName);
  }
  if (volume != nullptr && *volume) {
    (*volume)->inside.assign(parts.begin(), parts.end());
    return host;
  }
  if (parts.empty() && host.empty()) return ".";  // "C:" alone is the current directory

  // Once a component is missing, nothing below it can be matched.
  bool searching = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (volume != nullptr && searching && !last) {
      if ((*volume = volume_named(host, parts[i]))) {
        (*volume)->inside.assign(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
        return (*volume)->image;
      }
    }
    std::string name(parts[i]);
    if (searching) {
      struct stat st {};
      if (::lstat(joined(host, name).c_str(), &st) != 0) {
        const int error = errno;
        std::optional<std::string> match;
        if (error == ENOENT) match = case_insensitive_match(host, name);
        if (match) {
          name = *match;
        } else {
          searching = false;
          if (last && error == ENOENT) {
            for (char& c : name) c = ascii_upper(c);
          }
        }
      }
    }
    host = joined(host, name);
  }
  return host;
}

bool parent_directory_exists(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return is_directory(".");
  if (slash == 0) return is_directory("/");
  return is_directory(host_path.substr(0, slash));
}

}  // namespace bootduet::dos
