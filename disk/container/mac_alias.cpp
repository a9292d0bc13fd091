#include "disk/container/mac_alias.h"

#include <cstdint>
#include <optional>

#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::fits;
using host::load_be;

namespace {

// The fixed part of a record, before its tagged extra data: versions 2 and 3 differ in it.
constexpr std::size_t kVersion2Fixed = 150;
constexpr std::size_t kVersion3Fixed = 58;
constexpr std::size_t kVersion2Name = 50;  // a Pascal string of at most 63 bytes
constexpr std::uint16_t kFullPath = 2;     // "Volume:Folder:File"
constexpr std::uint16_t kPosixPath = 18;   // from the volume's root
constexpr std::uint16_t kEnd = 0xFFFF;

bool usable(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// "Volume:Folder:File" as "/Folder/File": a Mac name may hold a slash, which a POSIX path
// shows as a colon.
std::optional<std::string> path_of_full_path(const std::string& full) {
  const auto volume_end = full.find(':');
  if (volume_end == std::string::npos) return std::nullopt;
  std::string path;
  std::size_t at = volume_end + 1;
  while (at <= full.size()) {
    auto end = full.find(':', at);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(at, end - at);
    if (part.empty()) return std::nullopt;
    for (char& c : part) {
      if (c == '/') c = ':';
    }
    path += "/" + part;
    at = end + 1;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> mac_alias_paths(const std::string& record) {
  if (record.size() < 8) return {};
  const std::size_t size = load_be<std::uint16_t>(&record[4]);
  const std::uint16_t version = load_be<std::uint16_t>(&record[6]);
  const std::size_t fixed = version == 2 ? kVersion2Fixed : kVersion3Fixed;
  if ((version != 2 && version != 3) || size < fixed || size > record.size()) return {};
  if (load_be<std::uint16_t>(&record[8]) != 0) return {};  // an alias of a folder

  std::string name;
  if (version == 2) {
    const std::size_t length = static_cast<unsigned char>(record[kVersion2Name]);
    if (length > 63) return {};
    name = record.substr(kVersion2Name + 1, length);
  }
  std::string posix;
  std::string full;
  std::size_t at = fixed;
  while (at + 4 <= size) {
    const std::uint16_t tag = load_be<std::uint16_t>(&record[at]);
    const std::size_t length = load_be<std::uint16_t>(&record[at + 2]);
    if (tag == kEnd) break;
    if (!fits(at + 4, length, size)) return {};
    if (tag == kPosixPath) posix = record.substr(at + 4, length);
    if (tag == kFullPath) full = record.substr(at + 4, length);
    at += 4 + length + length % 2;  // values are padded to an even length
  }

  std::vector<std::string> paths;
  if (usable(posix)) paths.push_back(posix.front() == '/' ? posix : "/" + posix);
  if (usable(full)) {
    if (const auto path = path_of_full_path(full)) paths.push_back(*path);
  }
  if (usable(name) && name.find(':') == std::string::npos) {
    for (char& c : name) {
      if (c == '/') c = ':';
    }
    paths.push_back(name);
  }
  return paths;
}

}  // namespace bootduet::disk::container
