#include "terminal/input_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

namespace bootduet::terminal {

// Readable failures: events printed as what they mean.
void PrintTo(const forms::Modifiers& m, std::ostream* os) {
  *os << (m.shift ? "S" : "") << (m.alt ? "A" : "") << (m.ctrl ? "C" : "");
}
void PrintTo(const forms::KeyEvent& k, std::ostream* os) {
  *os << "Key(" << int(k.key) << ", " << int(k.ch) << ", ";
  PrintTo(k.mods, os);
  *os << ")";
}
void PrintTo(const forms::MouseEvent& m, std::ostream* os) {
  *os << "Mouse(" << int(m.action) << ", " << int(m.button) << ", " << m.x << ", " << m.y << ", ";
  PrintTo(m.mods, os);
  *os << ")";
}
void PrintTo(const forms::PasteEvent& p, std::ostream* os) {
  *os << "Paste(" << testing::PrintToString(p.bytes) << ")";
}

namespace {

constexpr forms::Modifiers kNone{};
constexpr forms::Modifiers kShift{.shift = true};
constexpr forms::Modifiers kAlt{.alt = true};
constexpr forms::Modifiers kCtrl{.ctrl = true};
constexpr forms::Modifiers kAltShift{.shift = true, .alt = true};
constexpr forms::Modifiers kCtrlShift{.shift = true, .ctrl = true};
constexpr forms::Modifiers kCtrlAlt{.alt = true, .ctrl = true};

forms::Event key(forms::Key k, forms::Modifiers m = kNone) {
  return forms::KeyEvent{k, 0, m};
}
forms::Event ch(unsigned char c, forms::Modifiers m = kNone) {
  return forms::KeyEvent{forms::Key::Char, c, m};
}
forms::Event mouse(forms::MouseAction a, forms::MouseButton b, int x, int y,
                   forms::Modifiers m = kNone) {
  return forms::MouseEvent{a, b, x, y, m};
}

std::vector<forms::Event> drain(InputDecoder& d) {
  std::vector<forms::Event> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

std::vector<forms::Event> decode(std::string_view bytes, bool utf8 = true) {
  InputDecoder d(utf8);
  d.feed(bytes);
  d.flush_timeout();
  return drain(d);
}

struct Case {
  std::string_view bytes;
  std::vector<forms::Event> events;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.events) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(InputDecoder, PlainBytesAndControls) {
  expect_cases({
      {"aZ~ ", {ch('a'), ch('Z'), ch('~'), ch(' ')}},
      {"\r", {key(forms::Key::Enter)}},
      {"\t", {key(forms::Key::Tab)}},
      {"\x7f\x08", {key(forms::Key::Backspace), key(forms::Key::Backspace)}},
      {"\x01\x1a\x03\x16", {ch('a', kCtrl), ch('z', kCtrl), ch('c', kCtrl), ch('v', kCtrl)}},
      {"\n", {ch('j', kCtrl)}},
      {std::string_view("\0", 1), {ch(' ', kCtrl)}},
      {"\x1c\x1f", {ch('\\', kCtrl), ch('_', kCtrl)}},
  });
}

TEST(InputDecoder, Utf8TextBecomesItsCp437Byte) {
  expect_cases({
      {"\u00e9", {ch(0x82)}},                  // é
      {"\u2554\u2550", {ch(0xC9), ch(0xCD)}},  // box drawing
      {"\u00df\u03b2", {ch(0xE1), ch(0xE1)}},  // sharp s and its Greek look-alike
      {"a\u20acb", {ch('a'), ch('b')}},        // no euro in the code page: swallowed
      {"\U0001F600x", {ch('x')}},
      {"\u263a\u25d9", {}},  // control-range glyphs never type control bytes
      {"\xc3(", {ch('(')}},  // broken sequence: the lead is dropped, the next byte kept
      {"\xff\x80\xc0\xaf", {}},
      {"\xed\xa0\x80"
       "a",
       {ch('a')}},  // an encoded surrogate
  });
}

TEST(InputDecoder, Latin1WhenTheLocaleIsNotUtf8) {
  EXPECT_EQ(decode("\xe9\xc4\x9b", false), (std::vector<forms::Event>{ch(0x82), ch(0x8E)}));
}

// xterm and mlterm send Alt as the eighth bit unless told otherwise. Where no typed character
// has that bit (an ASCII locale) it is Alt with the key of the low seven bits; where one can
// (Latin-1, UTF-8) the bytes stay the character the user typed.
TEST(InputDecoder, EighthBitIsAltOnlyWhereNoTypedCharacterHasIt) {
  const auto decode_alt8 = [](std::string_view bytes, bool utf8) {
    InputDecoder d(utf8, true);
    d.feed(bytes);
    d.flush_timeout();
    return drain(d);
  };
  struct EighthBitCase {
    std::string_view bytes;
    std::vector<forms::Event> events;
  };
  const EighthBitCase cases[] = {
      {"\xe6", {ch('f', kAlt)}},  // Alt+F
      {"\xc6\xf8", {ch('f', kAltShift), ch('x', kAlt)}},
      {"\xff", {key(forms::Key::Backspace, kAlt)}},
      {"\x8d\x89", {key(forms::Key::Enter, kAlt), key(forms::Key::Tab, kAlt)}},
      {"\x81", {ch('a', kCtrlAlt)}},
      {"\x9b",
       {key(forms::Key::Escape, kAlt)}},  // never a CSI: no terminal is asked for 8-bit replies
      {"\xe6\x1b[A", {ch('f', kAlt), key(forms::Key::Up)}},
  };
  for (const EighthBitCase& c : cases) {
    EXPECT_EQ(decode_alt8(c.bytes, false), c.events)
        << testing::PrintToString(std::string(c.bytes));
  }
  // A paste is text: its bytes are the characters pasted.
  EXPECT_EQ(decode_alt8("\x1b[200~\xe9\x1b[201~", false),
            (std::vector<forms::Event>{forms::PasteEvent{"\x82"}}));
  // In a UTF-8 locale the same keys arrive as characters and stay characters.
  EXPECT_EQ(decode_alt8("\u00e6", true), (std::vector<forms::Event>{ch(0x91)}));
  EXPECT_EQ(decode("\xe6", false), (std::vector<forms::Event>{ch(0x91)}));  // Latin-1 æ
}

TEST(InputDecoder, CursorAndEditingKeysWithModifiers) {
  expect_cases({
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(forms::Key::Up), key(forms::Key::Down), key(forms::Key::Right), key(forms::Key::Left)}},
      {"\x1b[H\x1b[F", {key(forms::Key::Home), key(forms::Key::End)}},
      {"\x1b[1;5C", {key(forms::Key::Right, kCtrl)}},
      {"\x1b[1;2H", {key(forms::Key::Home, kShift)}},
      {"\x1b[1;6D", {key(forms::Key::Left, kCtrlShift)}},
      {"\x1b[1;3A", {key(forms::Key::Up, kAlt)}},
      {"\x1b[1;9B", {key(forms::Key::Down, kAlt)}},  // meta counts as Alt
      {"\x1b[3;5~", {key(forms::Key::Delete, kCtrl)}},
      {"\x1b[2;2~", {key(forms::Key::Insert, kShift)}},
      {"\x1b[3;2~", {key(forms::Key::Delete, kShift)}},
      {"\x1b[2;5~", {key(forms::Key::Insert, kCtrl)}},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
       {key(forms::Key::Home), key(forms::Key::Home), key(forms::Key::End), key(forms::Key::End)}},
      {"\x1b[5~\x1b[6~\x1b[5;5~",
       {key(forms::Key::PageUp), key(forms::Key::PageDown), key(forms::Key::PageUp, kCtrl)}},
      {"\x1b[Z", {key(forms::Key::Tab, kShift)}},
      {"\x1bOA\x1bOH\x1bOF", {key(forms::Key::Up), key(forms::Key::Home), key(forms::Key::End)}},
      {"\x1bOM", {key(forms::Key::Enter)}},
  });
}

TEST(InputDecoder, FunctionKeysOfEveryTerminalFamily) {
  expect_cases({
      {"\x1bOP\x1bOQ\x1bOR\x1bOS",
       {key(forms::Key::F1), key(forms::Key::F2), key(forms::Key::F3), key(forms::Key::F4)}},
      {"\x1b[1;2P\x1bO5S", {key(forms::Key::F1, kShift), key(forms::Key::F4, kCtrl)}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {key(forms::Key::F1), key(forms::Key::F5), key(forms::Key::F6), key(forms::Key::F10),
        key(forms::Key::F11), key(forms::Key::F12)}},
      {"\x1b[21;2~", {key(forms::Key::F10, kShift)}},
      {"\x1b[[A\x1b[[E", {key(forms::Key::F1), key(forms::Key::F5)}},  // the Linux console
      {"\x1b[25~\x1b[34~", {key(forms::Key::F3, kShift), key(forms::Key::F10, kShift)}},
  });
}

TEST(InputDecoder, RxvtModifiedKeys) {
  expect_cases({
      {"\x1b[7$", {key(forms::Key::Home, kShift)}},
      {"\x1b[2$", {key(forms::Key::Insert, kShift)}},
      {"\x1b[3^", {key(forms::Key::Delete, kCtrl)}},
      {"\x1b[2^", {key(forms::Key::Insert, kCtrl)}},
      {"\x1b[8@", {key(forms::Key::End, kCtrlShift)}},
      {"\x1b[a\x1b[d", {key(forms::Key::Up, kShift), key(forms::Key::Left, kShift)}},
      {"\x1bOc\x1bOd", {key(forms::Key::Right, kCtrl), key(forms::Key::Left, kCtrl)}},
      {"\x1b\x1b[A", {key(forms::Key::Up, kAlt)}},
  });
}

TEST(InputDecoder, AltAsEscapePrefix) {
  expect_cases({
      {"\x1b"
       "f",
       {ch('f', kAlt)}},
      {"\x1b"
       "F",
       {ch('f', kAltShift)}},
      {"\x1b"
       "1",
       {ch('1', kAlt)}},
      {"\x1b\x7f", {key(forms::Key::Backspace, kAlt)}},
      {"\x1b\r", {key(forms::Key::Enter, kAlt)}},
      {"\x1b\x01", {ch('a', kCtrlAlt)}},
      {"\x1b\u00e9", {ch(0x82, kAlt)}},
  });
}

TEST(InputDecoder, XtermCodedKeys) {
  expect_cases({
      {"\x1b[27;5;13~", {key(forms::Key::Enter, kCtrl)}},
      {"\x1b[27;3;97~", {ch('a', kAlt)}},
      {"\x1b[97;5u", {ch('a', kCtrl)}},
      {"\x1b[9;2u", {key(forms::Key::Tab, kShift)}},
  });
}

TEST(InputDecoder, LoneEscapeOnlyAfterTheWait) {
  InputDecoder d;
  d.feed("\x1b");
  EXPECT_TRUE(d.pending_escape());
  EXPECT_EQ(d.next(), std::nullopt);
  d.flush_timeout();
  EXPECT_FALSE(d.pending_escape());
  EXPECT_EQ(drain(d), std::vector<forms::Event>{key(forms::Key::Escape)});

  d.feed("\x1b\x1b");
  d.flush_timeout();
  EXPECT_EQ(drain(d),
            (std::vector<forms::Event>{key(forms::Key::Escape), key(forms::Key::Escape)}));

  // Esc pressed, then a key after the wait: two events, not Alt.
  d.feed("\x1b");
  d.flush_timeout();
  d.feed("x");
  EXPECT_EQ(drain(d), (std::vector<forms::Event>{key(forms::Key::Escape), ch('x')}));

  d.feed("\x1bO");
  d.flush_timeout();
  EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('o', kAltShift)});

  // A sequence cut by a slow line: neither half is typed, and what follows is decoded again.
  for (const auto& [first, rest] :
       {std::pair{"\x1b[1;", "5C"}, {"\x1b[", "1;5C"}, {"\x1b\x1b[1", "~"}, {"\x1bO5", "P"}}) {
    d.feed(first);
    d.flush_timeout();
    drain(d);
    d.feed(rest);
    d.feed("\x1b[Ba");
    EXPECT_EQ(drain(d), (std::vector<forms::Event>{key(forms::Key::Down), ch('a')}))
        << first << rest;
  }
  d.feed("\xc3");  // half a character
  d.flush_timeout();
  d.feed("a");
  EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('a')});
}

TEST(InputDecoder, MouseReports) {
  using A = forms::MouseAction;
  using B = forms::MouseButton;
  expect_cases({
      {"\x1b[<0;1;1M", {mouse(A::Press, B::Left, 0, 0)}},
      {"\x1b[<0;10;5m", {mouse(A::Release, B::Left, 9, 4)}},
      {"\x1b[<2;80;25M", {mouse(A::Press, B::Right, 79, 24)}},
      {"\x1b[<1;3;3M", {mouse(A::Press, B::Middle, 2, 2)}},
      {"\x1b[<32;4;2M", {mouse(A::Drag, B::Left, 3, 1)}},
      {"\x1b[<35;4;2M", {mouse(A::Move, B::None, 3, 1)}},
      {"\x1b[<64;5;6M\x1b[<65;5;6M",
       {mouse(A::Press, B::WheelUp, 4, 5), mouse(A::Press, B::WheelDown, 4, 5)}},
      {"\x1b[<4;2;2M", {mouse(A::Press, B::Left, 1, 1, kShift)}},
      {"\x1b[<16;2;2M", {mouse(A::Press, B::Left, 1, 1, kCtrl)}},
      {"\x1b[<8;2;2M", {mouse(A::Press, B::Left, 1, 1, kAlt)}},
      {"\x1b[<66;2;2M\x1b[<128;2;2M", {}},  // horizontal wheel, extra buttons
      {"\x1b[<0;2M\x1b[<0;0;0M", {mouse(A::Press, B::Left, 0, 0)}},
      {"\x1b[M !!", {mouse(A::Press, B::Left, 0, 0)}},  // the old X10 report
      {"\x1b[M#**", {mouse(A::Release, B::Left, 9, 9)}},
  });
}

TEST(InputDecoder, BracketedPaste) {
  expect_cases({
      {"\x1b[200~hello\x1b[201~", {forms::PasteEvent{"hello"}}},
      {"\x1b[200~a\r\nb\tc\x1b[201~x", {forms::PasteEvent{"a\r\nb\tc"}, ch('x')}},
      {"\x1b[200~\u00e9\u2554\u20ac\x1b"
       "d\x7f\x1b[201~",
       {forms::PasteEvent{"\x82\xC9"
                          "d"}}},
      {"\x1b[200~\x1b[201~", {forms::PasteEvent{""}}},
      {"\x1b[201~", {}},  // an end without a start
  });
}

TEST(InputDecoder, PasteArrivingInPieces) {
  const std::string_view whole = "\x1b[200~ab\u00e9\x1b[A\r\ncd\x1b[201~";
  // Every split point, including inside the markers and inside the two-byte é.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    InputDecoder d;
    d.feed(whole.substr(0, cut));
    if (cut >= 6) {  // once open, a paste waits the longer paste wait for its end
      EXPECT_FALSE(d.pending_escape()) << cut;
      EXPECT_EQ(d.idle_limit(), kPasteIdleWait) << cut;
    }
    d.feed(whole.substr(cut));
    EXPECT_EQ(drain(d), std::vector<forms::Event>{forms::PasteEvent{"ab\x82[A\r\ncd"}}) << cut;
  }
}

TEST(InputDecoder, RunawayPasteIsCappedAboveTheTextLimit) {
  InputDecoder d;
  d.feed("\x1b[200~");
  const std::string chunk(10000, 'x');
  for (int i = 0; i < 20; ++i) d.feed(chunk);
  d.feed("\x1b[201~");
  const auto events = drain(d);
  ASSERT_EQ(events.size(), 1u);
  const auto& paste = std::get<forms::PasteEvent>(events[0]).bytes;
  EXPECT_GT(paste.size(), 32767u);  // still too long for a text box, so refused whole
  EXPECT_LE(paste.size(), 65536u);
}

// A paste whose end marker never comes, Esc just before a paste, and a runaway paste: each ends,
// and the keys after it are keys again.
TEST(InputDecoder, PasteEndsAtItsMarkerItsIdleWaitOrItsCap) {
  InputDecoder d;
  d.feed("\x1b[200~hello\tworld\xc3");
  EXPECT_EQ(d.next(), std::nullopt);
  d.flush_timeout();  // the paste wait ran out
  EXPECT_EQ(d.idle_limit(), std::nullopt);
  d.feed("x\t");
  EXPECT_EQ(drain(d), (std::vector<forms::Event>{forms::PasteEvent{"hello\tworld"}, ch('x'),
                                                 key(forms::Key::Tab)}));

  expect_cases({
      {"\x1b\x1b[200~a\tb\nc\x1b[201~", {key(forms::Key::Escape), forms::PasteEvent{"a\tb\nc"}}},
      {"\x1b\x1b\x1b[200~a\x1b[201~",
       {key(forms::Key::Escape), key(forms::Key::Escape), forms::PasteEvent{"a"}}},
  });

  d.feed("\x1b[200~");
  d.feed(std::string(kMaxPaste + 100, 'p'));
  const auto events = drain(d);  // sent at the cap, without waiting for the end
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<forms::PasteEvent>(events[0]).bytes.size(), kMaxPaste);
  d.feed(std::string(1000, 'p') + "\x1b[201~y");
  EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('y')}) << "the rest of the paste is dropped";
}

TEST(InputDecoder, ControlStringsAndC1ControlsAreSwallowedWhole) {
  expect_cases({
      {"\x1b]11;rgb:0000/0000/0000\x07"
       "a",
       {ch('a')}},                         // OSC ended by BEL
      {"\x1b]0;title\x1b\\a", {ch('a')}},  // ... by ST
      {"\x1bP1$r0m\x1b\\a", {ch('a')}},    // DCS
      {"\x1b_Gi=1;OK\x1b\\a", {ch('a')}},  // APC
      {"\x1b^private\x1b\\a", {ch('a')}},  // PM
      {"\x1bXstring\x1b\\a", {ch('a')}},   // SOS
      {"\x1b]2;\u00e9t\u00e9\xc2\x9c"
       "a",
       {ch('a')}},  // UTF-8 text inside, ended by U+009C
      {"\x1b]2;x\x18"
       "a",
       {ch('a')}},                                            // CAN cancels it
      {"\x1b]2;x\x1b[Ba", {key(forms::Key::Down), ch('a')}},  // cut short by the next sequence
      {"\xc2\x9b"
       "1;5Aa",
       {ch('a')}},  // C1 CSI as UTF-8
      {"\xc2\x9d"
       "0;t\x07"
       "a",
       {ch('a')}},  // C1 OSC as UTF-8
      {"\xc2\x8fPa\xc2\x85"
       "b",
       {ch('a'), ch('b')}},  // SS3, NEL
      {"\x9b"
       "2~a\x9d"
       "0;t\x07"
       "b\x90q\x1b\\c",
       {ch('a'), ch('b'), ch('c')}},  // raw C1 bytes
  });
  // Raw 8-bit controls where the terminal does not speak UTF-8; 0x9C is ST there.
  EXPECT_EQ(decode("\x9b"
                   "1;2Ba\x9dx\xe9\x9c"
                   "b",
                   false),
            (std::vector<forms::Event>{ch('a'), ch('b')}));

  // ESC ] alone through the Esc wait is Alt+], and ESC P is Alt+Shift+P.
  EXPECT_EQ(decode("\x1b]"), std::vector<forms::Event>{ch(']', kAlt)});
  EXPECT_EQ(decode("\x1bP"), std::vector<forms::Event>{ch('p', kAltShift)});
}

TEST(InputDecoder, UnendedControlStringEndsAtItsOwnLongerWait) {
  InputDecoder d;
  d.feed("\x1b]11;rgb:00");
  EXPECT_TRUE(d.pending_escape());
  EXPECT_EQ(d.idle_limit(), kControlStringIdleWait);
  EXPECT_GT(kControlStringIdleWait, kEscapeWait);
  d.feed("00/0000");
  d.flush_timeout();
  d.feed("ab");
  EXPECT_EQ(drain(d), (std::vector<forms::Event>{ch('a'), ch('b')}));
}

// Strings of any length, fed in pieces of any size, are swallowed to their end: nothing of them
// reaches the text, and the key after them is typed.
TEST(InputDecoder, LongControlStringsAreSwallowedToTheirEnd) {
  std::string base64;
  for (int i = 0; base64.size() < 5000; ++i) base64 += "QUJD"[i % 4];
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"OSC 52 of 5000 bytes ended by BEL", "\x1b]52;c;" + base64 + "\x07"},
      {"DCS of 10 KB ended by ST", "\x1bP1$r" + std::string(10240, 'q') + "\x1b\\"},
      {"APC of 100 KB ended by U+009C", "\x1b_" + std::string(102400, 'G') + "\xc2\x9c"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece :
         {c.bytes.size(), std::size_t{4096}, std::size_t{1000}, std::size_t{7}, std::size_t{1}}) {
      InputDecoder d;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        d.feed(std::string_view(c.bytes).substr(at, piece));
        ASSERT_EQ(d.next(), std::nullopt) << c.what << ", pieces of " << piece;
      }
      d.feed("z");
      EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('z')}) << c.what << ", pieces of " << piece;
    }
  }
  // Past any length, a new sequence still ends the string and is decoded.
  InputDecoder d;
  d.feed("\x1b]52;c;" + base64 + base64 + "\x1b[Bz");
  EXPECT_EQ(drain(d), (std::vector<forms::Event>{key(forms::Key::Down), ch('z')}));
}

// A pause inside a string that is shorter than its wait: the backend does not time it out (the
// wait asked for is the string's), so the rest is still the string's.
TEST(InputDecoder, APauseInsideAStringKeepsItsRestOutOfTheText) {
  InputDecoder d;
  d.feed("\x1b]52;c;" + std::string(3000, 'A'));
  ASSERT_EQ(d.idle_limit(), kControlStringIdleWait);
  EXPECT_GT(kControlStringIdleWait, std::chrono::milliseconds(200));
  d.feed(std::string(3000, 'B') + "\x07z");
  EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('z')});
}

TEST(InputDecoder, EverySequenceSplitAtEveryByte) {
  const std::string_view stream =
      "a\x1b[1;5C\x1bOP\x1b[3~\x1b[<0;12;7M\x1b[[B\x1b[7$\u2554\x1b\x1b[A\x1b"
      "fz";
  const std::vector<forms::Event> expected = {
      ch('a'),
      key(forms::Key::Right, kCtrl),
      key(forms::Key::F1),
      key(forms::Key::Delete),
      mouse(forms::MouseAction::Press, forms::MouseButton::Left, 11, 6),
      key(forms::Key::F2),
      key(forms::Key::Home, kShift),
      ch(0xC9),
      key(forms::Key::Up, kAlt),
      ch('f', kAlt),
      ch('z'),
  };
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    InputDecoder d;
    d.feed(stream.substr(0, cut));
    d.feed(stream.substr(cut));
    EXPECT_EQ(drain(d), expected) << "cut at " << cut;
  }
  // And one byte per feed.
  InputDecoder d;
  for (const char b : stream) d.feed(std::string_view(&b, 1));
  EXPECT_EQ(drain(d), expected);
}

TEST(InputDecoder, UnknownAndMalformedSequencesAreSwallowedWhole) {
  expect_cases({
      {"\x1b[99~a", {ch('a')}},
      {"\x1b[1;5Xa", {ch('a')}},
      {"\x1b[?1;2ca", {ch('a')}},  // a device reply
      {"\x1b[>0;95;0ca", {ch('a')}},
      {"\x1b[12;34;56;78;90Ha", {ch('a')}},                   // too many parameters
      {"\x1b[1;2\x1b[Ba", {key(forms::Key::Down), ch('a')}},  // cut short by the next sequence
      {"\x1b[99999999999999999~a", {ch('a')}},
      {"\x1b[I\x1b[Oa", {ch('a')}},  // focus reports
      {"\x1bOza", {ch('a')}},
      {"\x1b[[za", {ch('a')}},
  });
}

TEST(InputDecoder, OverlongSequenceDroppedUpToItsEnd) {
  InputDecoder d;
  d.feed("\x1b[");
  d.feed(std::string(100, '1'));
  EXPECT_EQ(d.next(), std::nullopt);
  d.feed(std::string(100, ';'));
  d.feed("~b");
  EXPECT_EQ(drain(d), std::vector<forms::Event>{ch('b')});
}

}  // namespace
}  // namespace bootduet::terminal

namespace bootduet::terminal {
namespace {

// Streams built from the pieces sequences are made of, fed whole and then in random pieces:
// however the bytes are cut, the events must be the same.
TEST(InputDecoder, EventsDoNotDependOnHowTheBytesAreCut) {
  const std::string_view pieces[] = {
      "\x1b",      "[",      "O",    "<",    "1",         "5",         "0",
      ";",         ":",      "$",    "^",    "@",         "~",         "!",
      "A",         "P",      "M",    "m",    "u",         "a",         "z",
      " ",         "\x7f",   "\r",   "\x01", "\xc3",      "\xa9",      "\xe2",
      "\x95",      "\x94",   "\x80", "\xff", "\x1b[200~", "\x1b[201~", "\x1b[<0;5;5M",
      "\x1b[1;5C", "\x1b[M", "]",    "\x07", "\\",        "\x9b",      "\xc2",
      "\x9c",      "\x1b]0;"};
  std::mt19937 random(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    const int length = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) stream += pieces[random() % std::size(pieces)];
    if (round % 7 == 0) stream.insert(random() % stream.size(), std::string(80, '3'));

    InputDecoder whole;
    whole.feed(stream);
    InputDecoder cut;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = 1 + random() % 8;
      cut.feed(std::string_view(stream).substr(at, n));
      at += n;
    }
    ASSERT_EQ(drain(cut), drain(whole)) << testing::PrintToString(stream);
    ASSERT_EQ(cut.pending_escape(), whole.pending_escape()) << testing::PrintToString(stream);
    whole.flush_timeout();
    cut.flush_timeout();
    ASSERT_EQ(drain(cut), drain(whole)) << testing::PrintToString(stream);
  }
}

}  // namespace
}  // namespace bootduet::terminal
