// The files of a snapshot chain from one fuzzer input, held in memory: the disk opened first and
// the parents, extents and machine file it may name, each found by its name as a folder would
// find it. Parents are only ever read: a write to one ends the run as a fault.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/file_opener.h"
#include "errors/run_time_error.h"

namespace bootduet::fuzz {

// A file that must never be written.
class ReadOnlyFile final : public disk::container::BlockDevice {
 public:
  explicit ReadOnlyFile(std::string bytes) : file_(std::move(bytes)) {}
  std::uint64_t size() const override { return file_.size(); }
  void read(std::uint64_t offset, std::span<char> out) override { file_.read(offset, out); }
  void write(std::uint64_t, std::span<const char>) override { std::abort(); }
  void flush() override {}

 private:
  disk::container::MemoryDevice file_;
};

struct ChainFile {
  std::string name;
  std::string bytes;
};

// The input after its first byte, cut into files named in turn by `names` (the first is the
// disk): each but the one of the last name led by its length in three bytes, little-endian.
inline std::vector<ChainFile> chain_files(std::span<const std::uint8_t> input,
                                          const std::vector<std::string>& names) {
  std::vector<ChainFile> files;
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size() && at <= input.size(); ++i) {
    std::size_t length = input.size() - at;
    if (i + 1 < names.size() && length >= 3) {
      length = std::min<std::size_t>(length - 3, input[at] | std::size_t{input[at + 1]} << 8 |
                                                     std::size_t{input[at + 2]} << 16);
      at += 3;
    }
    files.push_back(
        {names[i], std::string(reinterpret_cast<const char*>(input.data() + at), length)});
    at += length;
    if (at == input.size()) break;
  }
  return files;
}

// Every name in the one folder the files share, "." and ".." alike; a name finds the file of that
// name or its last component (a name with a folder in it finds the file beside); any other is
// missing (53). Files opened for writing are writable; parents and parts opened to be read are not.
class ChainOpener final : public disk::container::FileOpener {
 public:
  explicit ChainOpener(const std::vector<ChainFile>& files) : files_(files) {}
  Opened open_parent(const std::string& name) const override {
    Opened opened;
    opened.file = std::make_unique<ReadOnlyFile>(find(name, opened.status).bytes);
    opened.beside = std::make_unique<ChainOpener>(files_);
    return opened;
  }
  Opened open_part(const std::string& name, bool writable) const override {
    Opened opened;
    const std::string& bytes = find(name, opened.status).bytes;
    if (writable) {
      opened.file = std::make_unique<disk::container::MemoryDevice>(bytes);
    } else {
      opened.file = std::make_unique<ReadOnlyFile>(bytes);  // a parent's extent, or the load's
    }
    return opened;
  }
  std::vector<std::string> names_in(const std::string& /*directory*/) const override {
    std::vector<std::string> names;
    for (const ChainFile& f : files_) names.push_back(f.name);
    return names;
  }

 private:
  const ChainFile& find(const std::string& name, struct stat& status) const {
    const std::string last = name.substr(name.find_last_of("/\\") + 1);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].name == name || files_[i].name == last) {
        status.st_dev = 1;
        status.st_ino = static_cast<ino_t>(i + 1);
        status.st_mode = S_IFREG | 0644;
        status.st_size = static_cast<off_t>(files_[i].bytes.size());
        return files_[i];
      }
    }
    throw RunTimeError(err::kFileNotFound);
  }
  const std::vector<ChainFile>& files_;
};

}  // namespace bootduet::fuzz
