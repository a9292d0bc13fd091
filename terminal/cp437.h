// Code page 437, the PC's character set: every byte's glyph as Unicode and UTF-8, the reverse
// mapping for typed and pasted text, and a plain ASCII stand-in for terminals without UTF-8.
#pragma once

#include <optional>
#include <string_view>

namespace bootduet::terminal {

// The glyph a PC shows for `byte`, control bytes included (0x0A is U+25D9, 0x00 a blank).
char32_t cp437_to_unicode(unsigned char byte);

// The same glyph encoded as UTF-8 (one to three bytes).
std::string_view cp437_to_utf8(unsigned char byte);

// The byte whose glyph is `code_point`, if any. A few look-alikes map too (Greek small beta to
// 0xE1, micro sign and Greek mu to 0xE6, ohm sign to 0xEA).
std::optional<unsigned char> unicode_to_cp437(char32_t code_point);

// A printable ASCII character that looks most like the byte's glyph: box lines become - | + =,
// accented letters their base letter, the shades : % @ and the full block #, so a scroll bar's
// thumb still stands out from its trough.
char cp437_to_ascii(unsigned char byte);

}  // namespace bootduet::terminal
