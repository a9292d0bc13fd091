// The names of the code page 437 glyphs the forms draw with: frames, separators, window buttons
// and scroll bars. The bytes are what the screen holds; the terminal layer shows each as its glyph.
#pragma once

namespace bootduet::forms {

namespace glyph {
inline constexpr unsigned char kHorizontal = 0xC4;
inline constexpr unsigned char kVertical = 0xB3;
inline constexpr unsigned char kTopLeft = 0xDA;
inline constexpr unsigned char kTopRight = 0xBF;
inline constexpr unsigned char kBottomLeft = 0xC0;
inline constexpr unsigned char kBottomRight = 0xD9;
inline constexpr unsigned char kTeeRight = 0xC3;  // ├
inline constexpr unsigned char kTeeLeft = 0xB4;   // ┤
inline constexpr unsigned char kDoubleHorizontal = 0xCD;
inline constexpr unsigned char kDoubleVertical = 0xBA;
inline constexpr unsigned char kDoubleTopLeft = 0xC9;
inline constexpr unsigned char kDoubleTopRight = 0xBB;
inline constexpr unsigned char kDoubleBottomLeft = 0xC8;
inline constexpr unsigned char kDoubleBottomRight = 0xBC;
inline constexpr unsigned char kPointerRight = 0x10;  // ►
inline constexpr unsigned char kPointerLeft = 0x11;   // ◄
inline constexpr unsigned char kArrowUp = 0x18;       // ↑ maximize, scroll up
inline constexpr unsigned char kArrowDown = 0x19;     // ↓ minimize, scroll down
inline constexpr unsigned char kArrowRight = 0x1A;    // → scroll right
inline constexpr unsigned char kArrowLeft = 0x1B;     // ← scroll left
inline constexpr unsigned char kLightShade = 0xB0;    // ░ a scroll bar's trough
inline constexpr unsigned char kFullBlock = 0xDB;     // █ a scroll bar's thumb
inline constexpr unsigned char kControlMenu = 0xF0;   // ≡
}  // namespace glyph

}  // namespace bootduet::forms
