// What the user does, as the forms layer sees it: keys, mouse, pasted text and screen resizes.
// The terminal decoder produces these; tests queue them directly.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace bootduet::forms {

enum class Key : std::uint8_t {
  Char,  // a byte typed or an Alt/Ctrl + letter; see KeyEvent::ch
  Enter,
  Tab,
  Backspace,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// For Key::Char: `ch` is the CP437 byte typed. With ctrl or alt set it is the key's letter or
// digit in lower case ('a' for Ctrl+A, which the terminal sends as 0x01).
struct KeyEvent {
  Key key = Key::Char;
  unsigned char ch = 0;
  Modifiers mods{};
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : std::uint8_t { None, Left, Middle, Right, WheelUp, WheelDown };
enum class MouseAction : std::uint8_t { Press, Release, Drag, Move };

// Screen cell coordinates, 0-based.
struct MouseEvent {
  MouseAction action = MouseAction::Press;
  MouseButton button = MouseButton::Left;
  int x = 0;
  int y = 0;
  Modifiers mods{};
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// Text the terminal pasted, already in CP437 bytes; line breaks as the terminal sent them.
struct PasteEvent {
  std::string bytes;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct ResizeEvent {
  int width = 0;
  int height = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent>;

}  // namespace bootduet::forms
