// Reads one key, mouse report or control sequence from the start of the terminal's input: the
// decoding half of InputDecoder, without its buffering.
#pragma once

#include <cstddef>
#include <string_view>

#include "forms/screen/events.h"

namespace bootduet::forms {

struct Sequence {
  enum class Kind {
    Event,       // `event` decoded from `length` bytes
    Dropped,     // `length` bytes of an unknown or malformed sequence, swallowed
    Incomplete,  // could still grow into a sequence: wait for more bytes
    PasteStart,  // the bracketed-paste opener, `length` bytes
    TooLong,     // `length` bytes of a control sequence that has no end yet: drop up to its end
  };
  Kind kind = Kind::Dropped;
  std::size_t length = 0;
  Event event{};
};

// Control sequences longer than this are dropped whole rather than held.
inline constexpr std::size_t kMaxSequenceLength = 64;

Sequence read_sequence(std::string_view in, bool utf8);

}  // namespace bootduet::forms
