#include "dos/input_file.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/dos_path.h"
#include "dos/errno_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

[[noreturn]] void raise_for_errno(int errno_value, const std::string& path) {
  throw RunTimeError(run_time_error_for_errno(errno_value, parent_directory_exists(path)));
}

LineReader::Source read_from(FileSystem& fs, const int& fd) {
  return [&fs, &fd](std::span<char> out) -> std::size_t {
    const ssize_t n = fs.read(fd, out.data(), out.size());
    if (n < 0) throw RunTimeError(run_time_error_for_errno(errno, true));
    return static_cast<std::size_t>(n);
  };
}

}  // namespace

InputFile::InputFile(FileSystem& fs, const std::string& host_path)
    : fs_(fs), reader_(read_from(fs, fd_)) {
  // Look before opening, so that opening has no effect on a device; and open without blocking,
  // so a FIFO swapped in meanwhile cannot hang us either.
  struct stat st {};
  if (fs_.stat(host_path, &st) != 0) raise_for_errno(errno, host_path);
  if (!S_ISREG(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  fd_ = fs_.open(host_path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd_ < 0) raise_for_errno(errno, host_path);
  if (fs_.fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs_.close(fd_);
    fd_ = -1;
    throw RunTimeError(err::kPathFileAccessError);
  }
}

InputFile::InputFile(FileSystem& fs, const VolumePath& volume_path)
    : fs_(fs),
      volume_(std::make_unique<VolumeReader>(volume_path)),
      reader_([reader = volume_.get()](std::span<char> out) { return reader->read(out); }) {}

InputFile::~InputFile() {
  if (fd_ >= 0) fs_.close(fd_);
}

}  // namespace bootduet::dos
