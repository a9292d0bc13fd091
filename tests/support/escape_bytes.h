// Bytes for failure messages, so that a stray CR, NUL or high byte shows where it is.
#pragma once

#include <optional>
#include <string>

namespace bootduet::test_support {

// Printable ASCII as it is, everything else as \r, \n or \xHH, in quotes; "(no file)" for none.
std::string escape_bytes(const std::optional<std::string>& bytes);

}  // namespace bootduet::test_support
