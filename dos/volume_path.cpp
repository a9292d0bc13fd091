#include "dos/volume_path.h"

#include <fcntl.h>

#include "disk/machine/machine_file.h"

namespace bootduet::dos {

namespace {

// Up to `limit` bytes of `fd` from its start; fewer only at its end. Nothing when a read fails.
std::optional<std::string> read_up_to(FileSystem& fs, int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = fs.pread(fd, bytes.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool may_hold_volume(const struct stat& st) {
  // Not a sector: a VMDK descriptor file is a few hundred bytes of text naming the disk's files.
  return S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size > 0);
}

std::optional<PartitionName> partition_name(std::string_view component) {
  const std::size_t colon = component.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = component.substr(colon + 1);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n == 0) return std::nullopt;
  // The name is a view into `component`, so the caller's text must outlive it: "DISK.IMG:02" gives
  // "DISK.IMG" and 2.
  return PartitionName{component.substr(0, colon), n};
}

std::optional<disk::machine::MachineDrive> machine_drive_of(FileSystem& fs, int directory,
                                                            const std::string& name,
                                                            const struct stat& status,
                                                            Descriptor& opened) {
  namespace machine = disk::machine;
  if (!S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > machine::kMaxMachineFileBytes) {
    return std::nullopt;
  }
  Descriptor fd(fs, fs.open_at(directory, name,
                               O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0));
  struct stat st {};
  // Only the very file the walk reached is read, whatever has been renamed over it since.
  if (!fd.valid() || fs.fstat(fd.get(), &st) != 0 || st.st_dev != status.st_dev ||
      st.st_ino != status.st_ino) {
    return std::nullopt;
  }
  std::optional<std::string> text = read_up_to(fs, fd.get(), machine::kMachineHeadBytes);
  if (text && machine::may_be_machine_file(*text) && text->size() == machine::kMachineHeadBytes) {
    text = read_up_to(fs, fd.get(), machine::kMaxMachineFileBytes + 1);
  }
  if (text && machine::may_be_machine_file(*text) &&
      text->size() <= machine::kMaxMachineFileBytes) {
    if (auto drive = machine::machine_drive(*text, name)) return drive;
  }
  opened = std::move(fd);
  return std::nullopt;
}

}  // namespace bootduet::dos
