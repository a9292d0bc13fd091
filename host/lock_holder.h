// Which program holds a write or exclusive lock on a file, as /proc/locks tells: for the line that
// says why a load was refused, so the user knows which program to close.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace bootduet::host {

// The process id of the first write or exclusive lock (POSIX, OFD or flock, not one waiting) in
// /proc/locks text on the file `device`:`inode`, other than one of `self`; nothing when none says.
std::optional<pid_t> write_lock_holder(std::string_view proc_locks, dev_t device, ino_t inode,
                                       pid_t self);

// The reason for a load refused because another program holds the file open as `fd` locked:
// "another program (qemu-system-i386, process 4242) holds it locked; ...", naming the program
// when /proc says which.
std::string held_elsewhere_reason(int fd);

}  // namespace bootduet::host
