// The one table from a host errno to the run-time error a DOS program would have seen.
#pragma once

namespace bootduet::dos {

// ENOENT is "File not found" when the directory exists, else "Path not found". Anything not in
// the table is a device I/O error.
int run_time_error_for_errno(int errno_value, bool directory_exists);

}  // namespace bootduet::dos
