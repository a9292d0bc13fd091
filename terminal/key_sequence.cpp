#include "terminal/key_sequence.h"

#include <algorithm>
#include <array>
#include <optional>

#include "terminal/cp437.h"
#include "terminal/typed_text.h"

namespace bootduet::terminal {

namespace {

constexpr char kEsc = '\x1b';

Sequence event(std::size_t length, forms::Event e) {
  return {Sequence::Kind::Event, length, e};
}
Sequence dropped(std::size_t length) {
  return {Sequence::Kind::Dropped, length, {}};
}
Sequence incomplete() {
  return {Sequence::Kind::Incomplete, 0, {}};
}

Sequence key(std::size_t length, forms::Key k, forms::Modifiers mods = {}) {
  return event(length, forms::KeyEvent{k, 0, mods});
}

// The xterm modifier parameter: 1 + the modifier bits; meta counts as Alt.
namespace xterm_modifier {
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;
}  // namespace xterm_modifier

forms::Modifiers xterm_modifiers(int value) {
  using namespace xterm_modifier;
  if (value < 2) return {};
  const int bits = value - 1;
  return {(bits & kShift) != 0, (bits & (kAlt | kMeta)) != 0, (bits & kCtrl) != 0};
}

// The modifier bits of an SGR mouse report's button code.
namespace mouse_modifier {
constexpr int kShift = 4;
constexpr int kMeta = 8;
constexpr int kCtrl = 16;
}  // namespace mouse_modifier

forms::Modifiers operator|(forms::Modifiers a, forms::Modifiers b) {
  return {a.shift || b.shift, a.alt || b.alt, a.ctrl || b.ctrl};
}

// The parameters of a control sequence: an optional private marker and numbers split by ';'.
// Sub-parameters after ':' are ignored; numbers are capped so no input can overflow them.
struct Params {
  char marker = 0;
  std::array<int, 4> values{};
  std::size_t count = 0;
  bool too_many = false;

  int at(std::size_t i, int fallback = 0) const { return i < count ? values[i] : fallback; }
};

Params parse_params(std::string_view text) {
  Params p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    p.marker = text[0];
    text.remove_prefix(1);
  }
  if (text.empty()) return p;
  p.count = 1;
  bool in_sub = false;
  for (const char c : text) {
    if (c == ';') {
      in_sub = false;
      if (p.count == p.values.size()) {
        p.too_many = true;
        return p;
      }
      ++p.count;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= '0' && c <= '9' && !in_sub) {
      int& v = p.values[p.count - 1];
      v = std::min(v * 10 + (c - '0'), 1'000'000);
    } else if (c < '0' || c > '9') {
      p.too_many = true;  // a marker in the middle: not a sequence we know
      return p;
    }
  }
  return p;
}

// Lower-cases a letter that comes with Ctrl or Alt, as the event carries it, noting the shift.
forms::KeyEvent letter_with(unsigned char ch, forms::Modifiers mods) {
  if (ch >= 'A' && ch <= 'Z') {
    mods.shift = true;
    ch = static_cast<unsigned char>(ch - 'A' + 'a');
  }
  return {forms::Key::Char, ch, mods};
}

// A C0 control byte or DEL as the key that sends it.
forms::KeyEvent control_key(unsigned char b) {
  switch (b) {
    case 0x00:
      return {forms::Key::Char, ' ', {.ctrl = true}};
    case 0x08:
    case 0x7F:
      return {forms::Key::Backspace, 0, {}};
    case 0x09:
      return {forms::Key::Tab, 0, {}};
    case 0x0D:
      return {forms::Key::Enter, 0, {}};
    case 0x1B:
      return {forms::Key::Escape, 0, {}};
    default:
      break;
  }
  if (b <= 0x1A) return {forms::Key::Char, static_cast<unsigned char>('a' + b - 1), {.ctrl = true}};
  return {forms::Key::Char, static_cast<unsigned char>("\\]^_"[b - 0x1C]), {.ctrl = true}};
}

// One key without any escape prefix: a control byte, printable ASCII or a UTF-8 character.
Sequence plain_key(std::string_view in, bool utf8) {
  const auto b = static_cast<unsigned char>(in[0]);
  if (b < 0x20 || b == 0x7F) return event(1, control_key(b));
  if (b < 0x80) return event(1, forms::KeyEvent{forms::Key::Char, b, {}});
  const TypedChar c = read_typed_char(in, utf8);
  if (c.status == TypedChar::Status::Incomplete) return incomplete();
  if (!c.byte) return dropped(c.length);
  return event(c.length, forms::KeyEvent{forms::Key::Char, *c.byte, {}});
}

Sequence with_alt(Sequence s, std::size_t prefix) {
  if (s.kind == Sequence::Kind::Incomplete) return s;
  s.length += prefix;
  if (auto* k = std::get_if<forms::KeyEvent>(&s.event); k && s.kind == Sequence::Kind::Event) {
    if (k->key == forms::Key::Char && !k->mods.ctrl) {
      *k = letter_with(k->ch, k->mods | forms::Modifiers{.alt = true});
    } else {
      k->mods.alt = true;
    }
  } else if (auto* m = std::get_if<forms::MouseEvent>(&s.event)) {
    m->mods.alt = true;
  }
  return s;
}

// The VT220 editing and function keys, `CSI n ~` (rxvt ends them with $ ^ @ for modifiers).
// 25 to 34 are F13-F20, which rxvt sends for Shift+F3 to Shift+F10.
struct NumberedKey {
  int number;
  forms::Key key;
  bool shift = false;
};
constexpr NumberedKey kNumberedKeys[] = {
    {1, forms::Key::Home},       {2, forms::Key::Insert},    {3, forms::Key::Delete},
    {4, forms::Key::End},        {5, forms::Key::PageUp},    {6, forms::Key::PageDown},
    {7, forms::Key::Home},       {8, forms::Key::End},       {11, forms::Key::F1},
    {12, forms::Key::F2},        {13, forms::Key::F3},       {14, forms::Key::F4},
    {15, forms::Key::F5},        {17, forms::Key::F6},       {18, forms::Key::F7},
    {19, forms::Key::F8},        {20, forms::Key::F9},       {21, forms::Key::F10},
    {23, forms::Key::F11},       {24, forms::Key::F12},      {25, forms::Key::F3, true},
    {26, forms::Key::F4, true},  {28, forms::Key::F5, true}, {29, forms::Key::F6, true},
    {31, forms::Key::F7, true},  {32, forms::Key::F8, true}, {33, forms::Key::F9, true},
    {34, forms::Key::F10, true},
};

std::optional<forms::KeyEvent> numbered_key(int n) {
  for (const NumberedKey& k : kNumberedKeys) {
    if (k.number == n) return forms::KeyEvent{k.key, 0, {.shift = k.shift}};
  }
  return std::nullopt;
}

// The final letters that xterm, SS3 and the VT220 share for cursor and F1-F4 keys.
std::optional<forms::Key> lettered_key(char final_byte) {
  constexpr std::pair<char, forms::Key> kKeys[] = {
      {'A', forms::Key::Up},   {'B', forms::Key::Down}, {'C', forms::Key::Right},
      {'D', forms::Key::Left}, {'H', forms::Key::Home}, {'F', forms::Key::End},
      {'P', forms::Key::F1},   {'Q', forms::Key::F2},   {'R', forms::Key::F3},
      {'S', forms::Key::F4}};
  for (const auto& [letter, k] : kKeys) {
    if (letter == final_byte) return k;
  }
  return std::nullopt;
}

// rxvt's arrows with a lower-case final: shifted after CSI, with Ctrl after SS3.
std::optional<forms::Key> rxvt_arrow(char final_byte) {
  switch (final_byte) {
    case 'a':
      return forms::Key::Up;
    case 'b':
      return forms::Key::Down;
    case 'c':
      return forms::Key::Right;
    case 'd':
      return forms::Key::Left;
    default:
      return std::nullopt;
  }
}

// A key given by its character code with modifiers: xterm's `CSI 27;m;c~` and `CSI c;m u`.
Sequence coded_key(std::size_t length, int code, forms::Modifiers mods) {
  switch (code) {
    case 9:
      return key(length, forms::Key::Tab, mods);
    case 13:
      return key(length, forms::Key::Enter, mods);
    case 27:
      return key(length, forms::Key::Escape, mods);
    case 8:
    case 127:
      return key(length, forms::Key::Backspace, mods);
    default:
      break;
  }
  std::optional<unsigned char> ch;
  if (code >= 0x20 && code < 0x7F) {
    ch = static_cast<unsigned char>(code);
  } else if (code >= 0x80) {
    ch = unicode_to_cp437(static_cast<char32_t>(code));
    if (ch && *ch < 0x20) ch.reset();
  }
  if (!ch) return dropped(length);
  if (!mods.ctrl && !mods.alt) return event(length, forms::KeyEvent{forms::Key::Char, *ch, {}});
  return event(length, letter_with(*ch, mods));
}

Sequence sgr_mouse(std::size_t length, const Params& p, bool release) {
  if (p.count != 3) return dropped(length);
  const int b = p.at(0);
  const forms::Modifiers mods{(b & mouse_modifier::kShift) != 0, (b & mouse_modifier::kMeta) != 0,
                              (b & mouse_modifier::kCtrl) != 0};
  forms::MouseEvent m{forms::MouseAction::Press, forms::MouseButton::None, std::max(p.at(1) - 1, 0),
                      std::max(p.at(2) - 1, 0), mods};
  if (b & 128) return dropped(length);  // buttons 8 to 11
  const int low = b & 3;
  if (b & 64) {
    if (release || low > 1) return dropped(length);  // horizontal wheel
    m.button = low == 0 ? forms::MouseButton::WheelUp : forms::MouseButton::WheelDown;
    return event(length, m);
  }
  constexpr forms::MouseButton kButtons[] = {forms::MouseButton::Left, forms::MouseButton::Middle,
                                             forms::MouseButton::Right, forms::MouseButton::None};
  m.button = kButtons[low];
  if (b & 32) {
    m.action = low == 3 ? forms::MouseAction::Move : forms::MouseAction::Drag;
  } else if (release) {
    m.action = forms::MouseAction::Release;
  } else if (low == 3) {
    return dropped(length);
  }
  return event(length, m);
}

// The old X10 report `CSI M b x y`, three raw bytes offset by 32, from terminals without SGR.
Sequence x10_mouse(std::string_view in, std::size_t start) {
  if (in.size() < start + 3) return incomplete();
  const std::size_t length = start + 3;
  const int b = static_cast<unsigned char>(in[start]) - 32;
  const int x = static_cast<unsigned char>(in[start + 1]) - 33;
  const int y = static_cast<unsigned char>(in[start + 2]) - 33;
  if (b < 0 || x < 0 || y < 0) return dropped(length);
  Params p;
  p.count = 3;
  const bool release = (b & 3) == 3 && !(b & 96);
  p.values = {release ? (b & ~3) : b, x + 1, y + 1, 0};
  return sgr_mouse(length, p, release);
}

Sequence csi_final(std::size_t length, const Params& p, char intermediate, char final_byte) {
  if (p.too_many) return dropped(length);
  if (p.marker == '<' && (final_byte == 'M' || final_byte == 'm') && !intermediate) {
    return sgr_mouse(length, p, final_byte == 'm');
  }
  if (p.marker) return dropped(length);

  if (intermediate == '$' || final_byte == '^' || final_byte == '@') {
    if (p.count != 1) return dropped(length);
    auto k = numbered_key(p.at(0));
    if (!k) return dropped(length);
    if (intermediate == '$' || final_byte == '@') k->mods.shift = true;
    if (final_byte == '^' || final_byte == '@') k->mods.ctrl = true;
    return event(length, *k);
  }
  if (intermediate) return dropped(length);

  const forms::Modifiers mods = xterm_modifiers(p.at(1, 1));
  if (const auto k = lettered_key(final_byte)) return key(length, *k, mods);
  if (const auto k = rxvt_arrow(final_byte); k && p.count == 0) {
    return key(length, *k, {.shift = true});
  }
  if (final_byte == 'Z')
    return key(length, forms::Key::Tab, mods | forms::Modifiers{.shift = true});
  if (final_byte == 'u') return coded_key(length, p.at(0), mods);
  if (final_byte != '~') return dropped(length);
  if (p.at(0) == 27) return coded_key(length, p.at(2), mods);  // xterm's modifyOtherKeys
  if (p.at(0) == 200 && p.count == 1) return {Sequence::Kind::PasteStart, length, {}};
  auto k = numbered_key(p.at(0));
  if (!k) return dropped(length);
  k->mods = k->mods | mods;
  return event(length, *k);
}

bool is_param(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate(char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool is_final(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// The extent of a control sequence's body from `start`: bytes 0x20-0x3F, ended by a final
// byte (0x40-0x7E) or by rxvt's '$'. Kind Event when it is whole and short enough to decode.
struct Body {
  Sequence::Kind kind;
  std::size_t length;
};

Body scan_body(std::string_view in, std::size_t start) {
  const std::size_t i = sequence_body_stop(in, start);
  if (i == in.size()) {
    return {i > kMaxSequenceLength ? Sequence::Kind::TooLong : Sequence::Kind::Incomplete, i};
  }
  // Cut short by a control byte or another sequence: dropped up to there.
  if (!ends_sequence_body(in[i])) return {Sequence::Kind::Dropped, i};
  // Long ones are dropped whatever they end with, as when they arrive in pieces.
  if (i + 1 > kMaxSequenceLength) return {Sequence::Kind::Dropped, i + 1};
  return {Sequence::Kind::Event, i + 1};
}

// After `ESC [`.
Sequence csi(std::string_view in) {
  constexpr std::size_t start = 2;
  if (in.size() == start) return incomplete();
  if (in[start] == '[') {  // the Linux console's F1-F5: ESC [ [ A to ESC [ [ E
    if (in.size() == start + 1) return incomplete();
    const char c = in[start + 1];
    if (c >= 'A' && c <= 'E')
      return key(start + 2, static_cast<forms::Key>(int(forms::Key::F1) + (c - 'A')));
    return is_final(c) ? dropped(start + 2) : dropped(start + 1);
  }
  if (in[start] == 'M') return x10_mouse(in, start + 1);

  const Body body = scan_body(in, start);
  if (body.kind != Sequence::Kind::Event) return {body.kind, body.length, {}};
  const std::string_view text = in.substr(start, body.length - 1 - start);
  const char end = in[body.length - 1];
  // Parameters first, then intermediates; anything else between is malformed.
  const std::size_t split =
      std::find_if(text.begin(), text.end(), [](char c) { return !is_param(c); }) - text.begin();
  const std::string_view params = text.substr(0, split);
  const std::string_view intermediates = text.substr(split);
  if (!std::all_of(intermediates.begin(), intermediates.end(), is_intermediate)) {
    return dropped(body.length);
  }
  const char intermediate = intermediates.empty() ? 0 : intermediates.back();
  if (end == '$') {  // rxvt's `CSI n $`
    if (params.empty() || intermediate) return dropped(body.length);
    return csi_final(body.length, parse_params(params), '$', 0);
  }
  return csi_final(body.length, parse_params(params), intermediate, end);
}

// After `ESC O`: cursor and function keys in application mode, the keypad, rxvt's Ctrl+arrows.
Sequence ss3(std::string_view in) {
  constexpr std::size_t start = 2;
  const Body body = scan_body(in, start);
  if (body.kind != Sequence::Kind::Event) return {body.kind, body.length, {}};
  const std::size_t length = body.length;
  const std::string_view text = in.substr(start, length - 1 - start);
  if (text.find_first_not_of("0123456789;") != std::string_view::npos) return dropped(length);
  const Params p = parse_params(text);
  const forms::Modifiers mods = p.count ? xterm_modifiers(p.at(p.count - 1)) : forms::Modifiers{};
  const char c = in[length - 1];
  if (const auto k = lettered_key(c)) return key(length, *k, mods);
  if (const auto k = rxvt_arrow(c)) return key(length, *k, {.ctrl = true});
  if (c == 'M') return key(length, forms::Key::Enter, mods);
  // The keypad in application mode: ESC O j to ESC O y are * + , - . / 0-9, ESC O X is =.
  if (c >= 'j' && c <= 'y') {
    return event(length, forms::KeyEvent{forms::Key::Char,
                                         static_cast<unsigned char>("*+,-./0123456789"[c - 'j'])});
  }
  if (c == 'X') return event(length, forms::KeyEvent{forms::Key::Char, '='});
  return dropped(length);
}

Sequence escape(std::string_view in, bool utf8) {
  if (in.size() == 1) return incomplete();
  switch (in[1]) {
    case '[':
      return csi(in);
    case 'O':
      return ss3(in);
    case kEsc:
      // ESC before a whole sequence is Alt with that key (rxvt); otherwise the first is Esc.
      if (in.size() == 2) return incomplete();
      if (in[2] == '[' || in[2] == 'O') {
        const Sequence inner = escape(in.substr(1), utf8);
        // Esc pressed just before a paste: the key, then the paste.
        if (inner.kind == Sequence::Kind::PasteStart) return key(1, forms::Key::Escape);
        return with_alt(inner, 1);
      }
      return key(1, forms::Key::Escape);
    default:
      if (opens_control_string(in[1])) {
        if (in.size() == 2) return incomplete();
        return {Sequence::Kind::StringStart, 2, {}};
      }
      return with_alt(plain_key(in.substr(1), utf8), 1);
  }
}

// An 8-bit control (0x80-0x9F, or U+0080-U+009F in UTF-8) after its `prefix` bytes, swallowed
// whole with whatever it introduces.
Sequence c1_control(std::string_view in, std::size_t prefix, unsigned char code) {
  switch (code) {
    case 0x9B: {  // CSI: up to its final byte
      const Body body = scan_body(in, prefix);
      if (body.kind == Sequence::Kind::Event) return dropped(body.length);
      return {body.kind, body.length, {}};
    }
    case 0x8E:  // SS2 and SS3: the one character they shift
    case 0x8F:
      if (in.size() == prefix) return incomplete();
      return dropped(in[prefix] >= 0x20 && in[prefix] <= 0x7E ? prefix + 1 : prefix);
    case 0x90:  // DCS, SOS, OSC, PM, APC
    case 0x98:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      return {Sequence::Kind::StringStart, prefix, {}};
    default:
      return dropped(prefix);
  }
}

}  // namespace

bool opens_control_string(char c) {
  return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

forms::KeyEvent alt_key(unsigned char c) {
  return letter_with(c, {.alt = true});
}

std::size_t sequence_body_stop(std::string_view in, std::size_t start) {
  std::size_t i = start;
  while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x3F && in[i] != '$') ++i;
  return i;
}

bool ends_sequence_body(char c) {
  return is_final(c) || c == '$';
}

Sequence read_sequence(std::string_view in, bool utf8, bool eighth_bit_is_alt) {
  if (in[0] == kEsc) return escape(in, utf8);
  const auto lead = static_cast<unsigned char>(in[0]);
  if (eighth_bit_is_alt && lead >= 0x80) {
    const char low = static_cast<char>(lead & 0x7F);
    return with_alt(plain_key(std::string_view(&low, 1), false), 0);
  }
  if (lead >= 0x80 && lead <= 0x9F) return c1_control(in, 1, lead);
  if (utf8 && lead == 0xC2) {
    if (in.size() == 1) return incomplete();
    const auto next = static_cast<unsigned char>(in[1]);
    if (next >= 0x80 && next <= 0x9F) return c1_control(in, 2, next);
  }
  return plain_key(in, utf8);
}

}  // namespace bootduet::terminal
