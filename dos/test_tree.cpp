/*
 * Gives tests a directory of their own under the system's temporary path, with helpers to fill,
 * read and list it. The constructor creates the directory and the destructor removes it with its
 * contents. The members resolve relative names through path() and leave whole-file work to the
 * free functions, which throw when a file cannot be opened or written.
 */
#include "dos/test_tree.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace bootduet::dos::testing {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TestTree::TestTree() {
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real name.
  std::string pattern = (fs::temp_directory_path() / "bddos.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TestTree::~TestTree() {
  std::error_code ignored;
  // Read-only leftovers must not keep the tree alive.
  for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
    // A directory gets its owner bits before the iterator's next step enters it; without them its
    // entries could be neither listed nor removed.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void TestTree::write(std::string_view relative, std::string_view bytes) const {
  const fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  write_bytes(target, bytes);
}

std::string TestTree::read(std::string_view relative) const {
  return read_bytes(path(relative));
}

std::string TestTree::listing(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the text, such as "A B" for
  // two files.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace bootduet::dos::testing
