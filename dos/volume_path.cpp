#include "dos/volume_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace bootduet::dos {

namespace {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c ^ 0x20) : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string joined(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// A file too short for one sector is no image: a path through it stays "Path not found".
bool is_image_or_device(const std::string& path) {
  constexpr off_t kSector = 512;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size >= kSector);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The host path of `name` in `directory`, spelled exactly or else the first in byte order that
// differs only in case, as path lookup finds any other name.
std::optional<std::string> existing(const std::string& directory, std::string_view name) {
  const std::string exact = joined(directory, name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view candidate(entry->d_name);
    if (equal_ignoring_case(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  if (!best) return std::nullopt;
  return joined(directory, *best);
}

// N of a `NAME:N` suffix, 1 to 99.
std::optional<int> partition_suffix(std::string_view name, std::size_t colon) {
  const std::string_view digits = name.substr(colon + 1);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<VolumePath> volume_named(const std::string& directory, std::string_view name) {
  if (const auto path = existing(directory, name)) {
    if (is_image_or_device(*path)) return VolumePath{*path, 0, {}};
    return std::nullopt;
  }
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::optional<int> partition = partition_suffix(name, colon);
  if (!partition) return std::nullopt;
  const auto path = existing(directory, name.substr(0, colon));
  if (!path || !is_image_or_device(*path)) return std::nullopt;
  return VolumePath{*path, *partition, {}};
}

std::optional<VolumePath> volume_of_drive(const std::string& drive_path) {
  if (!is_image_or_device(drive_path)) return std::nullopt;
  return VolumePath{drive_path, 0, {}};
}

}  // namespace bootduet::dos
