// The one table from a host errno to the run-time error a DOS program would have seen.
#pragma once

namespace bootduet::host {

// ENOENT is "File not found" when the directory exists, else "Path not found". Anything not in
// the table is a device I/O error.
int run_time_error_for_errno(int errno_value, bool directory_exists);

// The same for creating a file: a disk or quota without a free inode or directory entry is "Too
// many files", not "Disk full", since no byte was written yet.
int run_time_error_for_create(int errno_value);

}  // namespace bootduet::host
