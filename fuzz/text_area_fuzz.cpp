// Fuzzes the text box with keys, pastes, mouse events and resizes decoded from the input, drawing
// after each. Checked after every event: the Text never passes 32767 bytes; the cursor and the
// selection never stand inside a CR LF pair; no edit splits a pair, so lone CR and LF bytes only
// go away (undo brings back earlier texts, a paste of the clipboard may bring its own); input
// that is ignored or refused changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "forms/screen/cell_grid.h"
#include "forms/screen/events.h"
#include "forms/textbox/text_area.h"

namespace {

using bootduet::forms::CellGrid;
using bootduet::forms::InputResult;
using bootduet::forms::Key;
using bootduet::forms::KeyEvent;
using bootduet::forms::Modifiers;
using bootduet::forms::MouseAction;
using bootduet::forms::MouseButton;
using bootduet::forms::MouseEvent;
using bootduet::forms::PasteEvent;
using bootduet::forms::Rect;
using bootduet::forms::TextArea;

constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "text box property broken: %s\n", what);
    std::abort();
  }
}

// CR and LF bytes that are not part of a CR LF pair.
std::size_t lone_breaks(const std::string& text) {
  std::size_t lone = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++lone;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone;
  }
  return lone;
}

bool inside_pair(const std::string& text, std::size_t offset) {
  return offset > 0 && offset < text.size() && text[offset - 1] == '\r' && text[offset] == '\n';
}

Modifiers modifiers(FuzzedDataProvider& in) {
  const auto bits = in.ConsumeIntegral<std::uint8_t>();
  return Modifiers{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

KeyEvent key(FuzzedDataProvider& in) {
  KeyEvent k;
  k.key = static_cast<Key>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(Key::F12)));
  k.mods = modifiers(in);
  if (k.key == Key::Char) {
    // What the decoder can send: a typed byte that is no control code, or a letter or digit
    // with Ctrl or Alt.
    if (k.mods.ctrl || k.mods.alt) {
      static constexpr char kKeys[] = "abcdefghijklmnopqrstuvwxyz0123456789";
      k.ch = static_cast<unsigned char>(kKeys[in.ConsumeIntegralInRange<int>(0, 35)]);
    } else {
      k.ch = in.ConsumeIntegralInRange<unsigned char>(0x20, 0xFF);
      if (k.ch == 0x7F) k.ch = ' ';
    }
  }
  return k;
}

bool is_undo(const KeyEvent& k) {
  return (k.key == Key::Char && k.mods.ctrl && k.ch == 'z') ||
         (k.key == Key::Backspace && k.mods.alt);
}

bool pastes_clipboard(const KeyEvent& k) {
  return (k.key == Key::Char && k.mods.ctrl && k.ch == 'v') ||
         (k.key == Key::Insert && k.mods.shift);
}

Rect random_place(FuzzedDataProvider& in) {
  // The forms layer keeps a text box at least 4 wide and 1 high; it may stand partly off screen.
  return Rect{in.ConsumeIntegralInRange(0, kScreenWidth - 1),
              in.ConsumeIntegralInRange(0, kScreenHeight - 1), in.ConsumeIntegralInRange(4, 90),
              in.ConsumeIntegralInRange(1, 30)};
}

std::string initial_text(FuzzedDataProvider& in) {
  std::string text = in.ConsumeRandomLengthString(2048);
  if (in.ConsumeBool() && !text.empty()) {
    // Near the limit, so edits meet it.
    const std::size_t target = TextArea::kMaxText - in.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::string full;
    while (full.size() < target) full += text;
    full.resize(target);
    text = full;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TextArea box;
  box.place(Rect{0, 1, 39, 21});
  box.set_text(initial_text(in));
  // Undo may bring back any earlier text, so it is held to the most lone bytes any text had.
  std::size_t most_lone = lone_breaks(box.text());
  std::string clipboard;
  CellGrid grid(kScreenWidth, kScreenHeight);
  bool pressed = false;

  while (in.remaining_bytes() > 0) {
    const std::string before = box.text();
    const std::size_t lone_before = lone_breaks(before);
    std::size_t allowed_lone = lone_before;
    InputResult result = InputResult::Handled;
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        PasteEvent paste{in.ConsumeRandomLengthString(in.ConsumeBool() ? 64 : 40000)};
        result = box.handle_paste(paste);
        break;
      }
      case 1: {
        MouseEvent m;
        m.action = static_cast<MouseAction>(in.ConsumeIntegralInRange(0, 3));
        m.button = static_cast<MouseButton>(in.ConsumeIntegralInRange(0, 5));
        m.mods = modifiers(in);
        const Rect outer = box.outer();
        if (m.action == MouseAction::Press || m.action == MouseAction::Move || !pressed) {
          // Presses come only from inside the box.
          m.action = MouseAction::Press;
          m.x = outer.x + in.ConsumeIntegralInRange(0, outer.w - 1);
          m.y = outer.y + in.ConsumeIntegralInRange(0, outer.h - 1);
          pressed = true;
        } else {
          // Drags and the release that follow may go anywhere.
          m.x = in.ConsumeIntegralInRange(-3, kScreenWidth + 3);
          m.y = in.ConsumeIntegralInRange(-3, kScreenHeight + 3);
          if (m.action == MouseAction::Release) pressed = false;
        }
        result = box.handle_mouse(m);
        break;
      }
      case 2:
        box.place(random_place(in));
        pressed = false;
        break;
      default: {
        const KeyEvent k = key(in);
        if (is_undo(k)) allowed_lone = most_lone;
        if (pastes_clipboard(k)) allowed_lone += lone_breaks(clipboard);
        result = box.handle_key(k, clipboard);
        break;
      }
    }
    box.draw(grid, in.ConsumeBool());

    const std::string& text = box.text();
    check(text.size() <= TextArea::kMaxText, "the text passed 32767 bytes");
    check(result == InputResult::Handled || text == before,
          "ignored or refused input changed the text");
    check(lone_breaks(text) <= allowed_lone, "an edit split a CR LF pair or made a lone CR or LF");
    most_lone = std::max(most_lone, lone_breaks(text));
    check(box.cursor_offset() <= text.size() && !inside_pair(text, box.cursor_offset()),
          "the cursor stands inside a line break");
    check(box.selection_begin() <= box.selection_end() && box.selection_end() <= text.size(),
          "the selection is out of the text");
    check(!inside_pair(text, box.selection_begin()) && !inside_pair(text, box.selection_end()),
          "the selection cuts a line break");
  }
  return 0;
}
