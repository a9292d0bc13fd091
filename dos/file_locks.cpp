#include "dos/file_locks.h"

#include "host/claims.h"

namespace bootduet::dos {

void lock_against_other_programs(FileSystem& fs, int fd) {
  // Through the file system's own calls, which the tests can make fail; a file system that
  // keeps no locks (some network ones) has none to honour.
  host::hold_whole_file(
      fd, host::WhereNoLocks::kCarryOn,
      host::LockCalls{[&fs](int file, short type) { return fs.lock_whole_file(file, type); },
                      [&fs](int file, int operation) { return fs.flock(file, operation); }});
}

}  // namespace bootduet::dos
