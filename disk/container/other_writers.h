// Whether another process has an image or a device open for writing: emulators that keep their
// disk open without a lock (86Box, DOSBox) would write over a save from their own caches. And
// whether another holds an exclusive lock on a file, which keeps a load from starting an edit
// that no save could keep.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace bootduet::disk::container {

// Whether /proc/PID/fdinfo/N text says that descriptor was opened for writing.
bool fdinfo_opened_for_writing(std::string_view fdinfo);

// Whether a process other than this one, of those /proc lets it see, has the file or device
// whose status is `st` open for writing.
bool written_by_another_process(const struct stat& st);

// Raises 70 when written_by_another_process holds for the open descriptor `fd`.
void refuse_if_written_elsewhere(int fd);

// Whether another program holds an exclusive lock on any part of the file open as `fd`: a
// flock(2) LOCK_EX, or a write lock of fcntl (POSIX, as lockf(3) takes, or open-file-description).
// Shared locks (flock LOCK_SH, read locks, QEMU's locks on a running VM's image) are not. Asks
// without keeping anything another would notice: F_OFD_GETLK, and a LOCK_SH on `fd` released at
// once, so `fd` must hold no flock lock of its own (one opened for a load holds none). A file
// system that keeps no locks holds none.
bool held_exclusively_elsewhere(int fd);

// Raises 70 when held_exclusively_elsewhere holds for `fd`: the load of a file that cannot be
// saved is refused before the user types.
void refuse_if_held_exclusively(int fd);

}  // namespace bootduet::disk::container
