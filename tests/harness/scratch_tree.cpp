/*
 * Makes a uniquely named directory below the system's temporary directory, resolves relative names
 * against it and deletes the tree on destruction. Setup and writing throw on failure, while
 * cleanup ignores errors, since a destructor must not throw. The escaping function accepts what
 * reading returns and tells a missing file from an empty one.
 */
#include "tests/harness/scratch_tree.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bootduet::e2e {

ScratchTree::ScratchTree() {
  // mkdtemp fills in the X's in place, so it needs a writable buffer, which afterwards holds the
  // real name.
  std::string pattern = std::filesystem::temp_directory_path() / "bootduet-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

ScratchTree::~ScratchTree() {
  // A test may have made files read-only or removed write bits from directories.
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory is visited before the iterator descends into it, so the chmod comes in time for
    // listing and emptying it.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(root_, ignored);
}

void ScratchTree::write(const std::string& relative, const std::string& bytes) const {
  const auto target = path(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings a failed open or a full disk to light here; the stream's destructor would
  // swallow it.
  if (!file.flush()) throw std::runtime_error("cannot write " + target.string());
}

std::optional<std::string> ScratchTree::read(const std::string& relative) const {
  std::ifstream file(path(relative), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ScratchTree::make_directory(const std::string& relative) const {
  std::filesystem::create_directories(path(relative));
}

std::string escape_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return "(no file)";
  std::string out = "\"";
  for (const char c : *bytes) {
    // Unsigned, so that 0xFF prints as \xFF and is not sign-extended.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace bootduet::e2e
