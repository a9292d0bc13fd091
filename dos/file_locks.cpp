#include "dos/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "errors/run_time_error.h"
#include "host/errno_errors.h"

namespace bootduet::dos {

namespace {

// The outcome of one lock call: taken, or nothing to honour (a file system without that kind of
// lock, as some network ones), or refused.
void check(int result) {
  if (result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return;
  // Another process holds a lock that conflicts: the file is in use.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EACCES) {
    throw RunTimeError(err::kPermissionDenied);
  }
  throw RunTimeError(host::run_time_error_for_errno(errno, true));
}

}  // namespace

void lock_against_other_programs(FileSystem& fs, int fd) {
  check(fs.flock(fd, LOCK_EX));
  int result = fs.lock_whole_file(fd, F_WRLCK);
  if (result != 0 && errno == EBADF) result = fs.lock_whole_file(fd, F_RDLCK);  // read-only
  check(result);
}

}  // namespace bootduet::dos
