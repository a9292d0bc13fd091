// Who else has a file: the one place that asks whether another program holds a lock on it,
// has it open for writing, or the host has it mounted, for host files, disk images and every
// file an image names; and that takes the claims a save holds while it writes. A lock another
// program holds that conflicts is "in use" (70) wherever it is met.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string_view>

namespace bootduet::host {

// What a file system that keeps no locks of a kind (some network ones) means for a claim: the
// claim is refused, or the save carries on without that lock, having nothing to honour.
enum class WhereNoLocks { kRefuse, kCarryOn };

// Judges one lock call's outcome, `result` and the `error` it left: nothing for a lock taken,
// 70 for one another program holds, nothing or the errno's error for a file system without
// locks as `policy` says, and the errno's run-time error for anything else.
void judge_lock_call(int result, int error, WhereNoLocks policy);

// The two lock calls a whole-file claim makes, so that a layer with its own system-call seam can
// pass its own: an open-file-description lock of `type` (F_WRLCK, F_RDLCK) on all of `fd`, and
// flock(2) with `operation` (never blocking). Each returns 0 or -1 with errno set.
struct LockCalls {
  std::function<int(int fd, short type)> lock_whole_file;
  std::function<int(int fd, int operation)> flock;
};
LockCalls system_lock_calls();

// Takes a flock(2) LOCK_EX and an open-file-description lock on all of `fd` (a write lock, or a
// read lock where `fd` is open for reading only), each kept until `fd` is closed: another
// program's lock of any kind that conflicts (flock, a POSIX record lock as lockf(3) takes, an
// open-file-description lock) is 70.
void hold_whole_file(int fd, WhereNoLocks policy, const LockCalls& calls = system_lock_calls());

// Refuses with 70 to write `fd` (an open image or device, whose status is `st`) while the host uses
// it (mounted, behind a mounted loop device, the source of a FUSE mount), and takes the whole-file
// locks of hold_whole_file for as long as `fd` is open (QEMU and mtools lock their images); a file
// system without locks is refused too, since an emulator there could not be told apart.
void claim_for_writing(int fd, const struct stat& st);

// A backing file a save reads must not change under it: 70 while another program holds QEMU's
// write permission on it, and while `fd` is open, QEMU gives nobody that permission.
void claim_for_reading(int fd);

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

// Whether /proc/PID/fdinfo/N text says that descriptor was opened for writing.
bool fdinfo_opened_for_writing(std::string_view fdinfo);

// Whether a process other than this one, of those /proc lets it see, has the file or device
// whose status is `st` open for writing: a look at every descriptor of every process.
bool written_by_another_process(const struct stat& st);

// Raises 70 when another program has the file open as `fd` open for writing: emulators that
// keep their disk open without a lock (86Box, DOSBox) would write over a save from their own
// caches. With `fd` open for reading only the kernel answers at once for a regular file, whatever
// the number of processes: a read lease is refused while anyone has the file open for writing, a
// shared writable mapping included. Where it cannot (a device, a file of another owner without
// CAP_LEASE, a file system without leases), or where this process has the file open for writing
// itself, every other process's descriptors are looked at instead.
void refuse_if_written_elsewhere(int fd);

// The very file open as `read_only_fd`, opened again for reading and writing (with `flags` added)
// once refuse_if_written_elsewhere has found nobody else writing it; raises the open's run-time
// error. Asked so, before this process has the file open for writing, the answer is the kernel's.
int open_again_for_writing(int read_only_fd, int flags);

}  // namespace bootduet::host
