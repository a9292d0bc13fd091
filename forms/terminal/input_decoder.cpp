#include "forms/terminal/input_decoder.h"

#include <algorithm>

#include "forms/terminal/key_sequence.h"
#include "forms/terminal/typed_text.h"

namespace bootduet::forms {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// A text box refuses a paste past its limit whole, so holding more than twice that limit
// changes nothing for the user and keeps a runaway paste from taking all memory.
constexpr std::size_t kMaxPaste = 65536;

// How many bytes at the end of `held` could be the start of the paste end marker.
std::size_t partial_end_marker(std::string_view held) {
  for (std::size_t n = std::min(held.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (held.substr(held.size() - n) == kPasteEnd.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  held_.append(bytes);
  decode();
}

std::optional<Event> InputDecoder::next() {
  if (ready_.empty()) return std::nullopt;
  Event e = std::move(ready_.front());
  ready_.pop_front();
  return e;
}

void InputDecoder::flush_timeout() {
  if (in_paste_) return;  // a paste has no time limit; its end marker closes it
  while (!held_.empty()) {
    const std::string_view held = held_;
    if (held[0] == '\x1b' && (held.size() == 1 || held[1] == '\x1b') &&
        !held.starts_with("\x1b\x1b[") && !held.starts_with("\x1b\x1bO")) {
      ready_.push_back(KeyEvent{Key::Escape});
      held_.erase(0, 1);
      continue;
    }
    if (held == "\x1bO") {
      ready_.push_back(KeyEvent{Key::Char, 'o', {.shift = true, .alt = true}});
    } else if (held.starts_with("\x1b[") || held.starts_with("\x1bO") ||
               held.starts_with("\x1b\x1b")) {
      // A key sequence cut in two by a slow line: the rest, when it comes, is dropped too
      // rather than typed as text.
      skipping_ = true;
    }
    held_.clear();  // otherwise half a character: dropped
  }
}

// Drops the rest of an over-long control sequence, up to and including its final byte.
// Returns false while the end has not arrived yet.
bool InputDecoder::skip_long_sequence() {
  const std::size_t i = sequence_body_stop(held_, 0);
  if (i == held_.size()) {
    held_.clear();
    return false;
  }
  held_.erase(0, ends_sequence_body(held_[i]) ? i + 1 : i);
  skipping_ = false;
  return true;
}

void InputDecoder::decode_paste() {
  const std::size_t end = held_.find(kPasteEnd);
  const bool complete = end != std::string::npos;
  const std::size_t available = complete ? end : held_.size() - partial_end_marker(held_);
  std::string text;
  const std::size_t taken =
      append_pasted_text(std::string_view(held_).substr(0, available), utf8_, complete, text);
  paste_.append(text, 0, kMaxPaste - std::min(kMaxPaste, paste_.size()));
  if (complete) {
    ready_.push_back(PasteEvent{std::move(paste_)});
    paste_.clear();
    in_paste_ = false;
    held_.erase(0, end + kPasteEnd.size());
  } else {
    held_.erase(0, taken);
  }
}

void InputDecoder::decode() {
  while (!held_.empty()) {
    if (in_paste_) {
      decode_paste();
      if (in_paste_) return;
      continue;
    }
    if (skipping_ && !skip_long_sequence()) return;
    if (held_.empty()) return;
    const Sequence s = read_sequence(held_, utf8_);
    switch (s.kind) {
      case Sequence::Kind::Incomplete:
        return;
      case Sequence::Kind::Event:
        ready_.push_back(s.event);
        break;
      case Sequence::Kind::Dropped:
        break;
      case Sequence::Kind::PasteStart:
        in_paste_ = true;
        break;
      case Sequence::Kind::TooLong:
        skipping_ = true;
        break;
    }
    held_.erase(0, std::max<std::size_t>(s.length, 1));  // always progress
  }
}

}  // namespace bootduet::forms
