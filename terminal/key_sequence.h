// Reads one key, mouse report or control sequence from the start of the terminal's input: the
// decoding half of InputDecoder, without its buffering.
#pragma once

#include <cstddef>
#include <string_view>

#include "forms/screen/events.h"

namespace bootduet::terminal {

struct Sequence {
  enum class Kind {
    Event,        // `event` decoded from `length` bytes
    Dropped,      // `length` bytes of an unknown or malformed sequence, swallowed
    Incomplete,   // could still grow into a sequence: wait for more bytes
    PasteStart,   // the bracketed-paste opener, `length` bytes
    TooLong,      // `length` bytes of a control sequence that has no end yet: drop up to its end
    StringStart,  // `length` bytes opening a control string (OSC, DCS, APC, PM, SOS)
  };
  Kind kind = Kind::Dropped;
  std::size_t length = 0;
  forms::Event event{};
};

// Control sequences longer than this are dropped whole rather than held.
inline constexpr std::size_t kMaxSequenceLength = 64;

// `eighth_bit_is_alt`: no typed character has the eighth bit (an ASCII locale), so a byte with
// it set is Alt with the key of its low seven bits, as xterm sends Alt unless asked for ESC.
Sequence read_sequence(std::string_view in, bool utf8, bool eighth_bit_is_alt = false);

// True for the byte after ESC that opens a control string: ] P _ ^ X. Alone, without anything
// after it in the Esc wait, ESC and that byte are Alt with the key.
bool opens_control_string(char c);
// The key Alt with `c` gives, as ESC `c` sends it.
forms::KeyEvent alt_key(unsigned char c);

// Where the body of a control sequence that begins at `start` stops: at the first byte that is
// not a parameter or intermediate (0x20-0x3F), or at rxvt's '$'. in.size() when it has not
// stopped yet.
std::size_t sequence_body_stop(std::string_view in, std::size_t start);
// The byte a body stopped at belongs to it: a final byte (0x40-0x7E) or rxvt's '$'.
bool ends_sequence_body(char c);

}  // namespace bootduet::terminal
