// Fuzzes the terminal input decoder with a stream built from the input: typed text mixed with
// control sequences a terminal might send, known or not (CSI, SS3, mouse reports, Alt prefixes,
// control bytes, broken UTF-8, control strings such as OSC and DCS ended or not, 8-bit C1
// controls, pastes ended or not), cut into feeds at arbitrary points. Checked: every
// plain Char event is the next typed-text byte in order (nothing of a sequence leaks into
// typing), mouse positions are never negative, no paste is longer than its cap, and once the
// wait runs out nothing is left unfinished.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "terminal/input_decoder.h"

namespace {

using bootduet::forms::Event;
using bootduet::forms::Key;
using bootduet::forms::KeyEvent;
using bootduet::forms::MouseEvent;
using bootduet::terminal::InputDecoder;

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
  bool keypad = false;  // a key that may type one character: keypad, or a coded character
};

Token make_token(FuzzedDataProvider& in, bool utf8) {
  Token t;
  std::string& b = t.bytes;
  switch (in.ConsumeIntegralInRange(0, 11)) {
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
      // Not '$': rxvt ends its shifted keys with it, so there it is a final byte.
      for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) b += from(in, " !\"#%&'()*+,-./");
      b += in_range(in, 0x40, 0x7E);
      // A bare CSI M opens an X10 mouse report of three raw bytes: see the mouse token.
      if (b == "\x1b[M") b.back() = 'N';
      // CSI code u and CSI 27;mod;code ~ carry a typed character (fixterms, modifyOtherKeys).
      t.keypad = b.back() == 'u' || b.back() == '~';
      break;
    }
    case 3:  // SS3
      b = "\x1bO";
      b += in_range(in, 0x20, 0x7E);
      t.keypad = true;
      break;
    case 4:  // a CSI cut off by the next token: an unfinished sequence swallows what follows
      b = "\x1b[";
      for (int i = in.ConsumeIntegralInRange(1, 6); i > 0; --i) b += from(in, "0123456789;");
      t.keypad = true;  // what follows may complete it into a coded character (CSI 88 u)
      break;
    case 5:  // Alt+key
      b = "\x1b";
      b += in_range(in, 0x20, 0x7E);
      break;
    case 6: {  // a control byte other than ESC
      char c = in_range(in, 0x00, 0x1F);
      b = c == '\x1b' ? std::string("\x7f") : std::string(1, c);
      break;
    }
    case 7:  // a mouse report, X10 or SGR, values anything
      if (in.ConsumeBool()) {
        b = "\x1b[M";
        for (int i = 0; i < 3; ++i) b += in_range(in, 0x20, 0xFF);
        break;
      }
      b = "\x1b[<" + std::to_string(in.ConsumeIntegralInRange(0, 130)) + ";" +
          std::to_string(in.ConsumeIntegralInRange(0, 300)) + ";" +
          std::to_string(in.ConsumeIntegralInRange(0, 300)) + (in.ConsumeBool() ? "M" : "m");
      break;
    case 8: {  // a control string, ended by BEL or ST or not at all
      const std::string openers[] = {"\x1b]", "\x1bP", "\x1b_", "\x1b^",
                                     "\x1bX", "\x9d",  "\x90",  "\xc2\x9d"};
      b = openers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(openers) - 1)];
      for (int i = in.ConsumeIntegralInRange(0, 40); i > 0; --i) b += in_range(in, 0x20, 0x7E);
      // Sometimes of a clipboard's length (OSC 52), far past any buffer's.
      if (in.ConsumeIntegralInRange(0, 7) == 0) {
        b.append(in.ConsumeIntegralInRange<std::size_t>(4000, 12000), in_range(in, 0x20, 0x7E));
      }
      const int end = in.ConsumeIntegralInRange(0, 2);
      b += end == 0 ? "\x07" : end == 1 ? "\x1b\\" : "";
      break;
    }
    case 9:  // an 8-bit control, raw or as UTF-8: it swallows what it introduces
      b = in.ConsumeBool() ? "\xc2" : "";
      b += in_range(in, '\x80', '\x9F');
      break;
    case 10:  // a paste, with its end marker or without, possibly just after an Esc
      b = in.ConsumeBool() ? "\x1b\x1b[200~" : "\x1b[200~";
      for (int i = in.ConsumeIntegralInRange(0, 30); i > 0; --i) b += in_range(in, 0x00, 0xFF);
      if (in.ConsumeBool()) b += "\x1b[201~";
      break;
    default:
      if (utf8) {  // broken UTF-8 around a typed letter: a stray continuation byte after it
                   // (not one of the C1 range, which the 8-bit control token covers), or a
                   // lead byte cut short by it
        const char letter = in_range(in, 'a', 'z');
        b = in.ConsumeBool() ? std::string{letter, in_range(in, '\xA0', '\xBF')}
                             : std::string{in_range(in, '\xC2', '\xF4'), letter};
        t.typed = std::string(1, letter);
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
  void expect(const Token& t) {
    for (char c : t.typed) typed_.push_back(static_cast<unsigned char>(c));
    if (t.keypad) typed_.push_back(kAnyChar);
    fed_ += t.bytes;
  }
  void take(const Event& e, bool utf8) {
    if (const auto* p = std::get_if<bootduet::forms::PasteEvent>(&e)) {
      check(p->bytes.size() <= bootduet::terminal::kMaxPaste, "a paste past its cap");
      return;
    }
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
      check(m->x >= 0 && m->y >= 0, "a mouse event with a negative position");
      return;
    }
    const auto* k = std::get_if<KeyEvent>(&e);
    if (!k || k->key != Key::Char || k->mods.ctrl || k->mods.alt) return;
    const unsigned char ch = k->ch;
    while (next_ < typed_.size()) {
      const int want = typed_[next_++];
      // In Latin-1 the high bytes reach the text as their CP437 counterparts.
      if (want == kAnyChar || want == ch || (!utf8 && want >= 0x80 && ch >= 0x80)) return;
    }
    std::fprintf(stderr, "Char 0x%02x after the stream:", ch);
    for (unsigned char b : fed_) std::fprintf(stderr, b >= 0x20 && b < 0x7f ? " %c" : " %02x", b);
    std::fprintf(stderr, "\n");
    check(false, "a Char event that no typed byte stands behind");
  }

 private:
  static constexpr int kAnyChar = -1;
  std::vector<int> typed_;  // bytes, or kAnyChar
  std::string fed_;         // for the report when a check fails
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
    order.expect(t);
    // Cut the token into feeds anywhere; the decoder must put it back together.
    std::size_t done = 0;
    while (done < t.bytes.size()) {
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, t.bytes.size() - done);
      decoder.feed(std::string_view(t.bytes).substr(done, n));
      done += n;
      drain();
    }
    // The wait after a lone ESC may run out only between tokens, as when the user pauses. Alt+[
    // and Alt+O begin the CSI and SS3 sequences, Alt+] and the like control strings, so only
    // that pause tells them apart; an unended control string or paste ends only by the wait.
    const bool ambiguous_alt = t.bytes == "\x1b[" || t.bytes == "\x1bO" ||
                               (t.bytes.size() == 2 && t.bytes[0] == '\x1b' &&
                                std::string("]P_^X").find(t.bytes[1]) != std::string::npos);
    if (decoder.idle_limit() && (ambiguous_alt || in.ConsumeBool())) {
      decoder.flush_timeout();
      // Whatever came before (an unended paste or control string included), input works again.
      check(!decoder.idle_limit(), "something still unfinished after the wait ran out");
    }
    drain();
  }
  decoder.flush_timeout();
  drain();
  return 0;
}
