/*
 * Turns a host errno into a run-time error number with a single switch that keeps no state; the
 * default gives every other value an answer.
 */
#include "dos/errno_errors.h"

#include <cerrno>

#include "errors/run_time_error.h"

namespace bootduet::dos {

int run_time_error_for_errno(int errno_value, bool directory_exists) {
  switch (errno_value) {
    // directory_exists counts for ENOENT alone. ENOTDIR, a file standing where the path needs a
    // directory, is a path error whatever the caller passes.
    case ENOENT:
      return directory_exists ? err::kFileNotFound : err::kPathNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return err::kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:  // a lock held by another program
      return err::kPermissionDenied;
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return err::kBadFileName;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    case ENOMEM:
      return err::kOutOfMemory;
    default:
      return err::kDeviceIoError;
  }
}

}  // namespace bootduet::dos
