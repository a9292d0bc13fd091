// Turns the bytes a terminal sends into key, mouse and paste events. Pure: no terminal and no
// clock; the caller says when the short wait after a lone ESC has run out.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "forms/screen/events.h"

namespace bootduet::forms {

// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
inline constexpr std::chrono::milliseconds kEscapeWait{30};

class InputDecoder {
 public:
  // `utf8`: the terminal sends UTF-8; otherwise bytes from 0x80 up are read as Latin-1.
  explicit InputDecoder(bool utf8 = true) : utf8_(utf8) {}

  // Takes bytes as they arrive; a sequence cut between two feeds is completed by the next one.
  void feed(std::string_view bytes);

  // The next decoded event, oldest first.
  std::optional<Event> next();

  // True when held bytes could still grow into a longer sequence (a lone ESC, half a key
  // sequence or half a UTF-8 character): wait kEscapeWait for more, then call flush_timeout().
  bool pending_escape() const { return !in_paste_ && !held_.empty(); }

  // Nothing more came: a lone ESC is the Esc key and ESC O is Alt+Shift+O. An unfinished key
  // sequence is dropped, and so is its rest (parameters up to a final byte) if it comes late;
  // half a character is dropped.
  void flush_timeout();

 private:
  void decode();
  void decode_paste();
  bool skip_long_sequence();

  bool utf8_;
  std::string held_;  // bytes not yet decoded: an unfinished sequence or paste
  std::deque<Event> ready_;
  bool in_paste_ = false;
  std::string paste_;
  bool skipping_ = false;  // inside an over-long control sequence, dropping up to its end
};

}  // namespace bootduet::forms
