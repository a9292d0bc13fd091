#include "dos/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "dos/common/errno_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

bool held_by_another(int errno_value) {
  return errno_value == EAGAIN || errno_value == EWOULDBLOCK || errno_value == EACCES;
}

}  // namespace

void lock_against_other_programs(FileSystem& fs, int fd) {
  // A file system without flock (some network ones) has nobody's flock to honour.
  if (fs.flock(fd, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
    if (held_by_another(errno)) throw RunTimeError(err::kPermissionDenied);
    throw RunTimeError(run_time_error_for_errno(errno, true));
  }
  int result = fs.lock_whole_file(fd, F_WRLCK);
  if (result != 0 && errno == EBADF) result = fs.lock_whole_file(fd, F_RDLCK);  // read-only
  if (result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return;
  if (held_by_another(errno)) throw RunTimeError(err::kPermissionDenied);
  throw RunTimeError(run_time_error_for_errno(errno, true));
}

}  // namespace bootduet::dos
