// The paths a classic Mac OS alias record gives for its target, as Virtual PC for Mac stores
// one for a differencing VHD's parent (locator code "Mac ").
#pragma once

#include <string>
#include <vector>

namespace bootduet::disk::container {

// The target's POSIX path and its colon-separated full path (as a path from the root, the volume
// name dropped), each when the record has it, then the target's bare name; nothing at all when
// the record is malformed, so that a caller simply tries its next locator.
std::vector<std::string> mac_alias_paths(const std::string& record);

}  // namespace bootduet::disk::container
