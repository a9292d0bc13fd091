/*
 * Makes a uniquely named temporary directory, resolves relative names against it for file access,
 * and deletes the tree when the object dies. Member reads and writes go through the two free
 * functions, which use binary mode so that no byte is translated. A file that cannot be opened for
 * reading gives no value, while a failed write throws.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace bootduet::test_support {

namespace fs = std::filesystem;

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out errors that the stream's destructor would swallow. A failed open ends
  // here too, since the stream stays in its failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "bootduet-test.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A test may have made files read-only or taken the write and search bits from directories,
  // the root among them. Directories get theirs back before the iterator goes into them;
  // symbolic links are left alone so nothing outside the tree changes.
  std::error_code ignored;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_symlink(ignored)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void ScratchDir::write(std::string_view relative, std::string_view bytes) const {
  const fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  write_bytes(target, bytes);
}

std::optional<std::string> ScratchDir::read(std::string_view relative) const {
  return read_bytes(path(relative));
}

void ScratchDir::make_directory(std::string_view relative) const {
  fs::create_directories(path(relative));
}

std::string ScratchDir::listing(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order. Byte order puts capitals first: FILE.TXT, a, b.
  std::sort(names.begin(), names.end());
  std::string text;
  // No space goes before the first name, so an empty directory gives an empty string.
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace bootduet::test_support
