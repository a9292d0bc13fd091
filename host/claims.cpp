#include "host/claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "errors/run_time_error.h"
#include "host/errno_errors.h"
#include "host/kernel_text.h"
#include "host/lock_holder.h"
#include "host/mount_use.h"
#include "host/retrying.h"

namespace bootduet::host {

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
  return fdinfo_opened_for_writing(kernel_text(path).value_or(""));
}

// Another program's lock in the way: what F_SETLK, F_OFD_SETLK and flock(LOCK_NB) answer then.
bool held_by_another(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EACCES;
}

// A file system that keeps no locks of the kind asked for.
bool keeps_no_locks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

// Whether another open file description holds an fcntl lock of either kind on `length` bytes
// from `start` that a lock of `type` would conflict with (0 bytes: to the end).
bool fcntl_locked_elsewhere(int fd, short type, off_t start, off_t length, WhereNoLocks policy) {
  struct flock probe {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    if (policy == WhereNoLocks::kRefuse)
      throw RunTimeError(run_time_error_for_errno(errno, FailedOn::kOpenFile));
    return false;  // ENOLCK, EINVAL: no locks kept here
  }
  return probe.l_type != F_UNLCK;
}

// flock(2) LOCK_EX: a shared lock is refused only while another description holds one. Asked on
// `fd` itself, which holds no flock lock, and released at once: a second open description of the
// same file (through /proc/self/fd) would cost the load more than all its other calls together.
bool flocked_elsewhere(int fd) {
  if (retrying([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

enum class Writers { kNone, kSome, kCannotTell };

// The kernel's own count of the file's openings for writing, asked through a read lease, which it
// grants only while nobody has the file open for writing. A break of the lease while it is held
// would be signalled: SIGURG, which is ignored unless handled, rather than SIGIO, which would end
// the program.
Writers writers_by_lease(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::kCannotTell;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN ? Writers::kSome : Writers::kCannotTell;
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::kNone;
}

// QEMU's image locks: a shared lock on byte 100 + n for each permission n that a user holds, and
// on byte 200 + n for each it does not let others hold. Permission 0 is a consistent read, 1 a
// write.
constexpr off_t kQemuHeldBase = 100;
constexpr off_t kQemuUnsharedBase = 200;
constexpr off_t kQemuConsistentRead = 0;
constexpr off_t kQemuWrite = 1;

void hold_shared_byte(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  const int result = ::fcntl(fd, F_OFD_SETLK, &lock);
  judge_lock_call(result, errno, WhereNoLocks::kRefuse);
}

}  // namespace

void judge_lock_call(int result, int error, WhereNoLocks policy) {
  if (result == 0) return;
  if (keeps_no_locks(error) && policy == WhereNoLocks::kCarryOn) return;
  if (held_by_another(error)) {
    throw RunTimeError(err::kPermissionDenied,
                       "another program holds a lock on the file; close it and try again");
  }
  throw RunTimeError(run_time_error_for_errno(error, FailedOn::kOpenFile));
}

LockCalls system_lock_calls() {
  return LockCalls{[](int fd, short type) {
                     struct flock lock {};
                     lock.l_type = type;
                     lock.l_whence = SEEK_SET;
                     lock.l_start = 0;
                     lock.l_len = 0;  // all of it
                     return ::fcntl(fd, F_OFD_SETLK, &lock);
                   },
                   [](int fd, int operation) {
                     return retrying([&] { return ::flock(fd, operation | LOCK_NB); });
                   }};
}

void hold_whole_file(int fd, WhereNoLocks policy, const LockCalls& calls) {
  int result = calls.flock(fd, LOCK_EX);
  judge_lock_call(result, errno, policy);
  result = calls.lock_whole_file(fd, F_WRLCK);
  if (result != 0 && errno == EBADF) result = calls.lock_whole_file(fd, F_RDLCK);  // read-only
  judge_lock_call(result, errno, policy);
}

void claim_for_writing(int fd, const struct stat& st) {
  if (host_uses(st, host_mountinfo())) {
    throw RunTimeError(err::kPermissionDenied,
                       "the host has the image mounted (directly, through a loop device or by a "
                       "FUSE file system); unmount it and save again");
  }
  hold_whole_file(fd, WhereNoLocks::kRefuse);
}

void claim_for_reading(int fd) {
  if (fcntl_locked_elsewhere(fd, F_WRLCK, kQemuHeldBase + kQemuWrite, 1, WhereNoLocks::kRefuse)) {
    throw RunTimeError(err::kPermissionDenied,
                       "a running QEMU may write the backing file; stop it and save again");
  }
  hold_shared_byte(fd, kQemuHeldBase + kQemuConsistentRead);
  hold_shared_byte(fd, kQemuUnsharedBase + kQemuWrite);
}

bool held_exclusively_elsewhere(int fd) {
  // Only a write lock conflicts with a read lock.
  return fcntl_locked_elsewhere(fd, F_RDLCK, 0, 0, WhereNoLocks::kCarryOn) || flocked_elsewhere(fd);
}

void refuse_if_held_exclusively(int fd) {
  if (held_exclusively_elsewhere(fd)) {
    throw RunTimeError(err::kPermissionDenied, held_elsewhere_reason(fd));
  }
}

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

// Whether one of this process's own descriptors has the file open for writing.
bool written_by_this_process(const struct stat& st) {
  const Dir dir(::opendir("/proc/self/fd"));
  if (!dir) return true;  // cannot tell: the look at every process decides
  const int own = ::dirfd(dir.get());
  while (const dirent* fd = ::readdir(dir.get())) {
    if (!all_digits(fd->d_name) || std::atoi(fd->d_name) == own) continue;
    struct stat target {};
    if (::fstatat(own, fd->d_name, &target, 0) != 0 || !same_file(st, target)) continue;
    const int flags = ::fcntl(std::atoi(fd->d_name), F_GETFL);
    if (flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR)) {
      return true;
    }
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

void refuse_if_written_elsewhere(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw RunTimeError(run_time_error_for_errno(errno, FailedOn::kOpenFile));
  Writers writers = S_ISREG(st.st_mode) ? writers_by_lease(fd) : Writers::kCannotTell;
  // The kernel counts this process's own openings too (a qcow2 image naming itself as a part):
  // where it has one, only the other processes' descriptors can tell.
  if (writers == Writers::kSome && written_by_this_process(st)) writers = Writers::kCannotTell;
  if (writers == Writers::kSome ||
      (writers == Writers::kCannotTell && written_by_another_process(st))) {
    throw RunTimeError(err::kPermissionDenied,
                       "another program (an emulator?) has the file open for writing; close it "
                       "and save again");
  }
}

int open_again_for_writing(int read_only_fd, int flags) {
  refuse_if_written_elsewhere(read_only_fd);
  const std::string self = "/proc/self/fd/" + std::to_string(read_only_fd);
  const int fd =
      retrying([&] { return ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | flags); });
  if (fd < 0) throw RunTimeError(run_time_error_for_errno(errno, FailedOn::kOpenFile));
  return fd;
}

}  // namespace bootduet::host
