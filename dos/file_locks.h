// The locks other programs take on a file they are working on, honoured by a save: a lock that
// another process holds makes the file "in use", and the save holds the same locks itself while
// it writes.
#pragma once

#include "dos/file_system.h"

namespace bootduet::dos {

// Takes a whole-file flock(2) lock and an fcntl open-file-description lock on `fd` (a write
// lock, or a read lock where `fd` is open for reading only), each kept until `fd` is closed.
// Raises 70 when another process holds a lock that conflicts: flock, or fcntl of either kind
// (a POSIX record lock, as lockf(3) takes, or an open-file-description lock).
void lock_against_other_programs(FileSystem& fs, int fd);

}  // namespace bootduet::dos
