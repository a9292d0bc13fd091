/*
 * Renders bytes as one quoted ASCII string, in which values that differ in any byte stay
 * different.
 */
#include "tests/support/escape_bytes.h"

#include <cstdio>

namespace bootduet::test_support {

std::string escape_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return "(no file)";
  std::string out = "\"";
  for (const char c : *bytes) {
    // Where char is signed, 0xFF would widen to a negative int and print as \xFFFFFFFF instead of
    // \xFF.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace bootduet::test_support
