// A file of the kernel's (under /proc or /sys) read whole with the system's calls: no stream
// library in the program, and a size bound against a file that never ends.
#pragma once

#include <optional>
#include <string>

namespace bootduet::host {

// The file's text, at most a few megabytes of it; nothing when it cannot be opened or read.
std::optional<std::string> kernel_text(const std::string& path);

}  // namespace bootduet::host
