// Typed and pasted characters as CP437 bytes: UTF-8 (or Latin-1) read one character at a time
// and mapped to the byte with the same glyph, or dropped when the code page has none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bootduet::terminal {

struct TypedChar {
  enum class Status { Done, Incomplete };
  Status status = Status::Done;
  std::size_t length = 0;               // bytes taken; for Incomplete, nothing is taken yet
  std::optional<unsigned char> byte{};  // empty: malformed or no CP437 glyph, dropped
};

// Reads the character at the start of `in` (not empty), a byte of 0x80 or more. Glyphs of the
// control range (the PC's smileys, arrows and ◙ for LF) never map back to control bytes, so
// typing or pasting one cannot put a stray line break or escape into a text.
TypedChar read_typed_char(std::string_view in, bool utf8);

// Appends the pasted text in `in` to `out` as CP437: tabs and line breaks kept, other control
// bytes dropped. Returns the bytes taken; an unfinished UTF-8 character at the end is left for
// the next call unless `at_end`.
std::size_t append_pasted_text(std::string_view in, bool utf8, bool at_end, std::string& out);

}  // namespace bootduet::terminal
