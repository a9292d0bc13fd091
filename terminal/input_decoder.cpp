#include "terminal/input_decoder.h"

#include <algorithm>

#include "terminal/key_sequence.h"
#include "terminal/typed_text.h"

namespace bootduet::terminal {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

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

std::optional<forms::Event> InputDecoder::next() {
  if (ready_.empty()) return std::nullopt;
  forms::Event e = std::move(ready_.front());
  ready_.pop_front();
  return e;
}

std::optional<std::chrono::milliseconds> InputDecoder::idle_limit() const {
  if (in_paste_) return kPasteIdleWait;
  if (in_string_) return kControlStringIdleWait;
  if (pending_escape()) return kEscapeWait;
  return std::nullopt;
}

void InputDecoder::flush_timeout() {
  if (in_paste_) {
    // The end marker was lost: the paste is what came, and input works again after it.
    std::string text;
    append_pasted_text(held_, utf8_, true, text);
    paste_.append(text, 0, kMaxPaste - std::min(kMaxPaste, paste_.size()));
    held_.clear();
    end_paste();
    return;
  }
  if (in_string_) {
    // A string with no end in sight: what is held (an ESC or half of U+009C) belongs to it.
    in_string_ = false;
    held_.clear();
    return;
  }
  while (!held_.empty()) {
    const std::string_view held = held_;
    if (held.size() == 2 && held[0] == '\x1b' && opens_control_string(held[1])) {
      ready_.push_back(alt_key(static_cast<unsigned char>(held[1])));
      held_.clear();
      continue;
    }
    if (held[0] == '\x1b' && (held.size() == 1 || held[1] == '\x1b') &&
        !held.starts_with("\x1b\x1b[") && !held.starts_with("\x1b\x1bO")) {
      ready_.push_back(forms::KeyEvent{forms::Key::Escape});
      held_.erase(0, 1);
      continue;
    }
    if (held == "\x1bO") {
      ready_.push_back(forms::KeyEvent{forms::Key::Char, 'o', {.shift = true, .alt = true}});
    } else if (held.starts_with("\x1b[") || held.starts_with("\x1bO") ||
               held.starts_with("\x1b\x1b") || held.starts_with("\x9b") ||
               (utf8_ && held.starts_with("\xc2\x9b"))) {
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
  if (!paste_full_ && paste_.size() >= kMaxPaste) {
    // Sent now, so a runaway paste is answered at once; what follows it is dropped.
    ready_.push_back(forms::PasteEvent{std::move(paste_)});
    paste_.clear();
    paste_full_ = true;
  }
  if (paste_full_) paste_.clear();
  if (complete) {
    held_.erase(0, end + kPasteEnd.size());
    end_paste();
  } else {
    held_.erase(0, taken);
  }
}

void InputDecoder::end_paste() {
  if (!paste_full_) ready_.push_back(forms::PasteEvent{std::move(paste_)});
  paste_.clear();
  paste_full_ = false;
  in_paste_ = false;
}

// Drops a control string up to its end: BEL, ST (ESC \, or 0x9C as one byte or as U+009C),
// CAN or SUB, or another ESC, which begins the next sequence. Nothing of it is held but a last
// byte that may be half its end, so its length costs nothing.
void InputDecoder::decode_string() {
  const auto end_at = [this](std::size_t n) {
    held_.erase(0, n);
    in_string_ = false;
  };
  std::size_t i = 0;
  for (; i < held_.size(); ++i) {
    const auto b = static_cast<unsigned char>(held_[i]);
    if (b == 0x07 || b == 0x18 || b == 0x1A || (!utf8_ && b == 0x9C)) return end_at(i + 1);
    if (b == 0x1B || (utf8_ && b == 0xC2)) {
      if (i + 1 == held_.size()) break;  // the end may be cut in two
      const auto next = static_cast<unsigned char>(held_[i + 1]);
      if (b == 0x1B) return end_at(next == '\\' ? i + 2 : i);
      if (next == 0x9C) return end_at(i + 2);
    }
  }
  held_.erase(0, i);
}

void InputDecoder::decode() {
  while (!held_.empty()) {
    if (in_paste_) {
      decode_paste();
      if (in_paste_) return;
      continue;
    }
    if (in_string_) {
      decode_string();
      if (in_string_) return;
      continue;
    }
    if (skipping_ && !skip_long_sequence()) return;
    if (held_.empty()) return;
    const Sequence s = read_sequence(held_, utf8_, eighth_bit_is_alt_);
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
      case Sequence::Kind::StringStart:
        in_string_ = true;
        break;
      case Sequence::Kind::TooLong:
        skipping_ = true;
        break;
    }
    held_.erase(0, std::max<std::size_t>(s.length, 1));  // always progress
  }
}

}  // namespace bootduet::terminal
