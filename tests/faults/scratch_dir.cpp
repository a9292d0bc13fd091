/*
 * Makes a uniquely named directory under the system's temporary path and deletes the whole tree
 * when the object goes. Files are opened in binary mode, so line ends such as CR LF pass through
 * unchanged.
 */
#include "tests/faults/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bootduet::pty {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bdfault.XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors go here instead of being thrown, as a destructor must not throw.
  std::error_code ignored;
  // A test may have taken the write permission away.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
  write_at(path(name), bytes);
}

void ScratchDir::write_at(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ScratchDir::read(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  // A file that cannot be opened gives nothing; an empty file gives an empty string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bootduet::pty
