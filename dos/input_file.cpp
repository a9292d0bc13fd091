#include "dos/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "errors/run_time_error.h"
#include "host/claims.h"
#include "host/errno_errors.h"

namespace bootduet::dos {

namespace {

[[noreturn]] void raise(int errno_value) {
  throw RunTimeError(host::run_time_error_for_errno(errno_value, host::FailedOn::kNameInDirectory));
}

}  // namespace

InputFile::InputFile(FileSystem& fs, const HostPlace& place)
    : fs_(fs), reader_([this](std::span<char> out) { return read_data(out.data(), out.size()); }) {
  if (!place.exists) throw RunTimeError(err::kFileNotFound);
  // Judge before opening, so that opening has no effect on a device; and open without blocking
  // or following, so a FIFO or link swapped in meanwhile cannot hang us or lead us elsewhere.
  if (!S_ISREG(place.file.st_mode)) {
    throw RunTimeError(err::kPathFileAccessError,
                       "not a regular file (a directory, a device or a pipe); name the "
                       "directory that holds AUTOEXEC.BAT and CONFIG.SYS");
  }
  fd_ = Descriptor(fs_, fs_.open_at(place.directory.get(), place.name,
                                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0));
  if (!fd_.valid()) {
    if (errno == EACCES || errno == EPERM) {
      throw RunTimeError(host::run_time_error_for_errno(errno, host::FailedOn::kNameInDirectory),
                         "no permission to read it; see who may with ls -l");
    }
    raise(errno == ELOOP ? EACCES : errno);
  }
  if (fs_.fstat(fd_.get(), &status_) != 0 || !S_ISREG(status_.st_mode)) {
    throw RunTimeError(err::kPathFileAccessError);
  }
  // An edit that no save could keep never starts.
  host::refuse_if_held_exclusively(fd_.get());
  reader_.expect(static_cast<std::uint64_t>(status_.st_size));
}

InputFile::InputFile(FileSystem& fs, std::unique_ptr<VolumeReader> volume)
    : fs_(fs),
      volume_(std::move(volume)),
      reader_([reader = volume_.get()](std::span<char> out) { return reader->read(out); }) {
  reader_.expect(volume_->size());
}

std::size_t InputFile::read_data(char* out, std::size_t size) {
  // A hole reads as NUL bytes, which the line rules drop: skip it rather than read it, so a
  // sparse file of any size costs only its data.
  if (holes_known_) {
    const off_t data = fs_.seek(fd_.get(), offset_, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return 0;  // nothing but a hole up to the end
      holes_known_ = false;          // read every byte from here on
      if (fs_.seek(fd_.get(), offset_, SEEK_SET) < 0) raise(errno);
    } else {
      offset_ = data;
    }
  }
  const ssize_t n = fs_.read(fd_.get(), out, size);
  if (n < 0) raise(errno);
  offset_ += n;
  return static_cast<std::size_t>(n);
}

}  // namespace bootduet::dos
