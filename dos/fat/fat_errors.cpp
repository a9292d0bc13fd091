/*
 * Maps the errno of a failed device read or write to a run-time error through one switch, in which
 * a value without its own case becomes a device I/O error.
 */
#include "dos/fat/fat_errors.h"

#include <cerrno>

#include "errors/run_time_error.h"

namespace bootduet::dos::fat {

int io_error_for_errno(int errno_value) {
  switch (errno_value) {
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case EROFS:
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
      return err::kPermissionDenied;
    case EACCES:
    case EPERM:
      return err::kPathFileAccessError;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    case ENOMEM:
      return err::kOutOfMemory;
    default:
      return err::kDeviceIoError;
  }
}

}  // namespace bootduet::dos::fat
