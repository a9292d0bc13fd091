/*
 * Decodes UTF-8 or Latin-1 input to CP437 bytes, one character at a time. The paste loop filters
 * ASCII itself and hands higher bytes to the single-character decoder, whose length moves the loop
 * on. Nothing is kept between calls, so bytes not taken must be passed in again.
 */
#include "terminal/typed_text.h"

#include "terminal/cp437.h"

namespace bootduet::terminal {

namespace {

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

std::optional<unsigned char> typeable(char32_t code_point) {
  const auto byte = unicode_to_cp437(code_point);
  if (!byte || *byte < 0x20) return std::nullopt;
  return byte;
}

}  // namespace

TypedChar read_typed_char(std::string_view in, bool utf8) {
  const auto lead = static_cast<unsigned char>(in[0]);
  // A Latin-1 byte equals its code point, so it needs no decoding.
  if (!utf8) return {TypedChar::Status::Done, 1, typeable(lead)};

  std::size_t length = 0;
  char32_t code = 0;
  // C0 and C1 could only begin overlong forms, so they are dropped as single bytes below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {TypedChar::Status::Done, 1, std::nullopt};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= in.size()) return {TypedChar::Status::Incomplete, 0, std::nullopt};
    const auto b = static_cast<unsigned char>(in[i]);
    // A broken character ends where the next one may begin.
    if (!continuation(b)) return {TypedChar::Status::Done, i, std::nullopt};
    // Overlong forms, surrogates and code points past U+10FFFF are malformed.
    if (i == 1 && ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b >= 0xA0) ||
                   (lead == 0xF0 && b < 0x90) || (lead == 0xF4 && b >= 0x90))) {
      return {TypedChar::Status::Done, i, std::nullopt};
    }
    // For C3 A9 (é), 0x03 shifted by six is 0xC0, and adding 0x29 gives U+00E9.
    code = (code << 6) | (b & 0x3F);
  }
  return {TypedChar::Status::Done, length, typeable(code)};
}

std::size_t append_pasted_text(std::string_view in, bool utf8, bool at_end, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    // ASCII has to be handled here: in UTF-8 mode read_typed_char would drop it as malformed.
    if (b < 0x80) {
      if (b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\r' || b == '\n')) out.push_back(in[i]);
      ++i;
      continue;
    }
    const TypedChar c = read_typed_char(in.substr(i), utf8);
    if (c.status == TypedChar::Status::Incomplete) {
      if (!at_end) return i;
      return in.size();  // the paste ended inside a character: drop its remains
    }
    if (c.byte) out.push_back(static_cast<char>(*c.byte));
    // A Done result has a length of at least 1, so malformed input cannot stall the loop.
    i += c.length;
  }
  return i;
}

}  // namespace bootduet::terminal
