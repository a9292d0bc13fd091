// The one table from a host errno to the run-time error a DOS program would have seen.
#pragma once

namespace bootduet::host {

// What the failed call was made on, which decides what ENOENT means.
enum class FailedOn {
  kNameInDirectory,    // a name looked up in a directory that exists: "File not found"
  kNameOnMissingPath,  // a path whose directory is missing: "Path not found"
  kOpenFile,           // an open descriptor, no name looked up: the file is gone, "File not found"
};

// Anything not in the table is a device I/O error.
int run_time_error_for_errno(int errno_value, FailedOn failed_on);

// The same for creating a file: a disk or quota without a free inode or directory entry is "Too
// many files", not "Disk full", since no byte was written yet.
int run_time_error_for_create(int errno_value);

}  // namespace bootduet::host
