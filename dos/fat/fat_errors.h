// The run-time errors of the volume layer that the shared table has no name for, and the few
// errno values a device read or write can meet.
#pragma once

namespace bootduet::dos::fat {

// What holds no FAT volume this program can use: a bad boot sector, GPT, VDI, qcow2...
inline constexpr int kDiskMediaError = 72;

// ENOSPC and EDQUOT are a full disk (61); EROFS, EBUSY, EAGAIN a device in use (70); EACCES and
// EPERM 75; ENXIO, ENODEV 68; ENOMEM 7; anything else a device error (57).
int io_error_for_errno(int errno_value);

}  // namespace bootduet::dos::fat
