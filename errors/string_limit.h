// The longest string the run time holds, in bytes: a line read from a file and a text box's
// text alike. One byte more is "Out of string space" (14).
#pragma once

#include <cstddef>

namespace bootduet {

inline constexpr std::size_t kMaxStringLength = 32767;

}  // namespace bootduet
