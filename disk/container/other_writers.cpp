#include "disk/container/other_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "disk/container/lock_holder.h"
#include "errors/run_time_error.h"
#include "host/errno_errors.h"
#include "host/retrying.h"

namespace bootduet::disk::container {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode)) {
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Read with the system's calls, not a file stream: a stream would link the C++ library's whole
// locale machinery into the program, and its set-up would run at every start.
bool descriptor_writes(const std::string& pid, const char* fd) {
  const std::string path = "/proc/" + pid + "/fdinfo/" + fd;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = host::retrying([&] { return ::read(file, buffer, sizeof buffer); });
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(file);
  return fdinfo_opened_for_writing(text);
}

// A write lock of either fcntl kind on any byte: only a write lock conflicts with a read lock.
bool write_locked_elsewhere(int fd) {
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;                                          // all of it
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;  // ENOLCK, EINVAL: no locks kept
  return probe.l_type != F_UNLCK;
}

// flock(2) LOCK_EX: a shared lock is refused only while another description holds one. Asked on
// `fd` itself, which holds no flock lock, and released at once: a second open description of the
// same file (through /proc/self/fd) would cost the load more than all its other calls together.
bool flocked_elsewhere(int fd) {
  if (host::retrying([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0)
    return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

}  // namespace

bool fdinfo_opened_for_writing(std::string_view fdinfo) {
  for (std::size_t at = 0; at < fdinfo.size();) {
    const std::size_t end = std::min(fdinfo.find('\n', at), fdinfo.size());
    const std::string_view line = fdinfo.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view kFlags = "flags:";
    if (line.substr(0, kFlags.size()) != kFlags) continue;
    const std::string octal(line.substr(kFlags.size()));
    char* rest = nullptr;
    const unsigned long flags = std::strtoul(octal.c_str(), &rest, 8);
    if (rest == octal.c_str()) return false;
    const unsigned long mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
  }
  return false;
}

bool written_by_another_process(const struct stat& st) {
  const Dir proc(::opendir("/proc"));
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* process = ::readdir(proc.get())) {
    if (!all_digits(process->d_name) || self == process->d_name) continue;
    const std::string pid = process->d_name;
    const std::string fds = "/proc/" + pid + "/fd";
    // Processes of other users stay hidden from an ordinary user: those it cannot judge.
    const Dir dir(::opendir(fds.c_str()));
    if (!dir) continue;
    while (const dirent* fd = ::readdir(dir.get())) {
      if (!all_digits(fd->d_name)) continue;
      struct stat target {};
      if (::stat((fds + "/" + fd->d_name).c_str(), &target) != 0) continue;
      if (same_file(st, target) && descriptor_writes(pid, fd->d_name)) return true;
    }
  }
  return false;
}

bool held_exclusively_elsewhere(int fd) {
  return write_locked_elsewhere(fd) || flocked_elsewhere(fd);
}

void refuse_if_held_exclusively(int fd) {
  if (held_exclusively_elsewhere(fd)) {
    throw RunTimeError(err::kPermissionDenied, held_elsewhere_reason(fd));
  }
}

void refuse_if_written_elsewhere(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw RunTimeError(host::run_time_error_for_errno(errno, true));
  if (written_by_another_process(st)) throw RunTimeError(err::kPermissionDenied);
}

}  // namespace bootduet::disk::container
