/*
 * Turns an errno into a run-time error number with one switch, in which several errnos share an
 * answer and ENOENT alone depends on what the call was made on. Creating a file has its own entry,
 * which answers two errnos itself and leaves the rest to the switch.
 */
#include "host/errno_errors.h"

#include <cerrno>

#include "errors/run_time_error.h"

namespace bootduet::host {

int run_time_error_for_errno(int errno_value, FailedOn failed_on) {
  switch (errno_value) {
    case ENOENT:
      return failed_on == FailedOn::kNameOnMissingPath ? err::kPathNotFound : err::kFileNotFound;
    case ENOTDIR:
    case ELOOP:  // links that never end lead nowhere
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
    case EFBIG:  // a file-size limit is a full disk for the one file
      return err::kDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return err::kBadFileName;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    case ENOMEDIUM:
      return err::kDiskNotReady;
    case EMEDIUMTYPE:
      return err::kDiskMediaError;
    case ENOMEM:
      return err::kOutOfMemory;
    // 0 lands here too, so this is to be asked only after a call has failed.
    default:
      return err::kDeviceIoError;
  }
}

int run_time_error_for_create(int errno_value) {
  // Caught before the table, which would answer kDiskFull for both.
  if (errno_value == ENOSPC || errno_value == EDQUOT) return err::kTooManyFiles;
  // The directory is taken to exist, so ENOENT gives kFileNotFound.
  return run_time_error_for_errno(errno_value, FailedOn::kNameInDirectory);
}

}  // namespace bootduet::host
