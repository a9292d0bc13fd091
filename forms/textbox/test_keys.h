// Test helper: key sequences written as a chain (type "abc", press Left with Shift, Ctrl+V ...)
// and run against a text box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/textbox/text_area.h"

namespace bootduet::forms::testing {

inline constexpr Modifiers kShift{.shift = true};
inline constexpr Modifiers kCtrl{.ctrl = true};
inline constexpr Modifiers kAlt{.alt = true};
inline constexpr Modifiers kCtrlShift{.shift = true, .ctrl = true};

struct Keys {
  std::vector<KeyEvent> events;

  Keys& type(std::string_view bytes) {
    for (const char c : bytes) {
      events.push_back(KeyEvent{Key::Char, static_cast<unsigned char>(c), {}});
    }
    return *this;
  }
  Keys& press(Key key, Modifiers mods = {}, int times = 1) {
    for (int i = 0; i < times; ++i) {
      events.push_back(KeyEvent{key, 0, mods});
    }
    return *this;
  }
  Keys& ctrl(char letter) {
    events.push_back(KeyEvent{Key::Char, static_cast<unsigned char>(letter), kCtrl});
    return *this;
  }
};

// Runs every key; gives the result of the last one.
inline InputResult run(TextArea& box, const Keys& keys, std::string& clipboard) {
  InputResult last = InputResult::Handled;
  for (const KeyEvent& key : keys.events) {
    last = box.handle_key(key, clipboard);
  }
  return last;
}

inline InputResult run(TextArea& box, const Keys& keys) {
  std::string clipboard;
  return run(box, keys, clipboard);
}

}  // namespace bootduet::forms::testing
