// Fuzzes the terminal input decoder with a stream built from the input: typed text mixed with
// control sequences a terminal might send, known or not (CSI, SS3, OSC, DCS, Alt prefixes,
// control bytes, broken UTF-8), cut into feeds at arbitrary points. Checked: every plain Char
// event is the next typed-text byte in order (nothing of a sequence leaks into typing), and
// mouse positions are never negative.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "forms/terminal/input_decoder.h"

namespace {

using bootduet::forms::Event;
using bootduet::forms::InputDecoder;
using bootduet::forms::Key;
using bootduet::forms::KeyEvent;
using bootduet::forms::MouseEvent;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "input decoder property broken: %s\n", what);
    std::abort();
  }
}

char from(FuzzedDataProvider& in, const std::string& alphabet) {
  return alphabet[in.ConsumeIntegralInRange<std::size_t>(0, alphabet.size() - 1)];
}

char in_range(FuzzedDataProvider& in, int low, int high) {
  return static_cast<char>(in.ConsumeIntegralInRange(low, high));
}

// One piece of the stream; `typed` holds the bytes it types as plain characters.
struct Token {
  std::string bytes;
  std::string typed;
};

Token make_token(FuzzedDataProvider& in, bool utf8) {
  Token t;
  std::string& b = t.bytes;
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
    case 1: {  // typed text
      const int n = in.ConsumeIntegralInRange(1, 8);
      for (int i = 0; i < n; ++i) b += in_range(in, 0x20, 0x7E);
      t.typed = b;
      break;
    }
    case 2: {  // CSI: parameters, intermediates, final byte
      b = "\x1b[";
      for (int i = in.ConsumeIntegralInRange(0, 12); i > 0; --i) b += from(in, "0123456789;:<=>?");
      for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) b += in_range(in, 0x20, 0x2F);
      b += in_range(in, 0x40, 0x7E);
      break;
    }
    case 3:  // SS3
      b = "\x1bO";
      b += in_range(in, 0x20, 0x7E);
      break;
    case 4: {  // OSC or DCS string, ended by BEL or ST
      b = in.ConsumeBool() ? "\x1b]" : "\x1bP";
      for (int i = in.ConsumeIntegralInRange(0, 16); i > 0; --i) b += in_range(in, 0x20, 0x7E);
      b += in.ConsumeBool() ? "\x07" : "\x1b\\";
      break;
    }
    case 5:  // Alt+key
      b = "\x1b";
      b += in_range(in, 0x20, 0x7E);
      break;
    case 6: {  // a control byte other than ESC
      char c = in_range(in, 0x00, 0x1F);
      b = c == '\x1b' ? std::string("\x7f") : std::string(1, c);
      break;
    }
    case 7:  // a mouse report in SGR form, values anything
      b = "\x1b[<" + std::to_string(in.ConsumeIntegralInRange(0, 130)) + ";" +
          std::to_string(in.ConsumeIntegralInRange(0, 300)) + ";" +
          std::to_string(in.ConsumeIntegralInRange(0, 300)) + (in.ConsumeBool() ? "M" : "m");
      break;
    default:
      if (utf8) {  // broken UTF-8: a stray continuation byte, or a lead byte cut short
        b = in.ConsumeBool() ? in_range(in, '\x80', '\xBF') : in_range(in, '\xC2', '\xF4');
      } else {  // Latin-1: any high byte is typed
        b = in_range(in, '\xA0', '\xFF');
      }
      break;
  }
  return t;
}

// Plain Char events must take the typed bytes in order; a sequence may swallow typed bytes
// after it, so some may be skipped, but none may be made up.
class TypedOrder {
 public:
  void expect(const std::string& typed) { typed_ += typed; }
  void take(const Event& e, bool utf8) {
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
      check(m->x >= 0 && m->y >= 0, "a mouse event with a negative position");
      return;
    }
    const auto* k = std::get_if<KeyEvent>(&e);
    if (!k || k->key != Key::Char || k->mods.ctrl || k->mods.alt) return;
    const unsigned char ch = k->ch;
    while (next_ < typed_.size()) {
      const auto want = static_cast<unsigned char>(typed_[next_++]);
      // In Latin-1 the high bytes reach the text as their CP437 counterparts.
      if (want == ch || (!utf8 && want >= 0x80 && ch >= 0x80)) return;
    }
    check(false, "a Char event that no typed byte stands behind");
  }

 private:
  std::string typed_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool utf8 = in.ConsumeBool();
  InputDecoder decoder(utf8);
  TypedOrder order;
  auto drain = [&] {
    while (auto e = decoder.next()) order.take(*e, utf8);
  };
  while (in.remaining_bytes() > 0) {
    Token t = make_token(in, utf8);
    if (!utf8 && t.bytes.size() == 1 && static_cast<unsigned char>(t.bytes[0]) >= 0xA0) {
      t.typed = t.bytes;
    }
    order.expect(t.typed);
    // Cut the token into feeds anywhere; the decoder must put it back together.
    std::size_t done = 0;
    while (done < t.bytes.size()) {
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, t.bytes.size() - done);
      decoder.feed(std::string_view(t.bytes).substr(done, n));
      done += n;
      drain();
    }
    // The wait after a lone ESC may run out only between tokens, as when the user pauses.
    if (decoder.pending_escape() && in.ConsumeBool()) decoder.flush_timeout();
    drain();
  }
  decoder.flush_timeout();
  drain();
  return 0;
}
