// Turns the bytes a terminal sends into key, mouse and paste events. Pure: no terminal and no
// clock; the caller says when the short wait after a lone ESC has run out.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "forms/screen/events.h"

namespace bootduet::terminal {

// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key. Slow
// and remote links deliver a key's sequence in pieces tens of milliseconds apart; past about
// 200 ms a lone Esc starts to feel late, and 150 ms keeps clear of both.
inline constexpr std::chrono::milliseconds kEscapeWait{150};

// A terminal sends a paste in one go: this long without a byte, its end marker is taken as lost.
inline constexpr std::chrono::milliseconds kPasteIdleWait{1000};

// The most a paste holds: a text box refuses a paste past its limit whole, so holding more than
// twice that limit changes nothing for the user. The rest of a longer paste is dropped.
inline constexpr std::size_t kMaxPaste = 65536;

// A control string (OSC, DCS, APC, PM, SOS) is a terminal's reply, sent in one go like a paste,
// and of any length (a clipboard in OSC 52): it is dropped to its end however long it is, and
// only this long without a byte ends it early. A slow link's pause of a few hundred
// milliseconds inside it so never turns its rest into text, while keys typed after a string
// whose end was lost work again after a second's pause, or at once when they start with ESC.
inline constexpr std::chrono::milliseconds kControlStringIdleWait{1000};

class InputDecoder {
 public:
  // `utf8`: the terminal sends UTF-8; otherwise bytes from 0x80 up are read as Latin-1, or,
  // with `eighth_bit_is_alt` (an ASCII locale, where no typed character has it), as Alt with
  // the key of their low seven bits. Pastes are text either way.
  explicit InputDecoder(bool utf8 = true, bool eighth_bit_is_alt = false)
      : utf8_(utf8), eighth_bit_is_alt_(!utf8 && eighth_bit_is_alt) {}

  // Takes bytes as they arrive; a sequence cut between two feeds is completed by the next one.
  void feed(std::string_view bytes);

  // The next decoded event, oldest first.
  std::optional<forms::Event> next();

  // True when held bytes could still grow into a longer sequence (a lone ESC, half a key
  // sequence, half a UTF-8 character or an unfinished control string): wait idle_limit() for
  // more, then call flush_timeout().
  bool pending_escape() const { return !in_paste_ && (in_string_ || !held_.empty()); }

  // How long after the last byte to wait before flush_timeout(): kPasteIdleWait inside a
  // paste, kControlStringIdleWait inside a control string, kEscapeWait while anything else is
  // pending_escape(), nothing when nothing is unfinished.
  std::optional<std::chrono::milliseconds> idle_limit() const;

  // Nothing more came: a lone ESC is the Esc key, ESC O is Alt+Shift+O and ESC ] (or another
  // string opener) is Alt with that key. An unfinished key sequence is dropped, and so is its
  // rest (parameters up to a final byte) if it comes late; half a character is dropped; an
  // unfinished control string ends; a paste ends with what it has.
  void flush_timeout();

 private:
  void decode();
  void decode_paste();
  void decode_string();
  void end_paste();
  bool skip_long_sequence();

  bool utf8_;
  bool eighth_bit_is_alt_;
  std::string held_;  // bytes not yet decoded: an unfinished sequence or paste
  std::deque<forms::Event> ready_;
  bool in_paste_ = false;
  bool paste_full_ = false;  // the paste reached kMaxPaste and was sent; its rest is dropped
  std::string paste_;
  bool in_string_ = false;  // inside a control string, dropping it up to its end
  bool skipping_ = false;   // inside an over-long control sequence, dropping up to its end
};

}  // namespace bootduet::terminal
