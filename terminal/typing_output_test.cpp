// What typing costs on the wire: a text box drawn into the screen and written by the writer as
// the terminal would get it.
#include <gtest/gtest.h>

#include <string>

#include "forms/textbox/text_area.h"
#include "terminal/ansi_writer.h"

namespace bootduet::terminal {
namespace {

constexpr TerminalCaps kXtermWithEntry{true, ColourDepth::Sixteen, CursorStyle::Decscusr,
                                       TerminfoFeatures{true, true, true, true, true}};

// A box as the editor shows one (39 x 21 on an 80 x 25 screen) holding `lines` lines of
// `width` columns; gives the bytes per key of typing `keys` characters at the end of line 0.
double bytes_per_key_at_line_end(int lines, int width, int keys) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += std::string(static_cast<std::size_t>(width), static_cast<char>('a' + i % 26));
    text += "\r\n";
  }
  forms::TextArea box;
  box.place(forms::Rect{1, 2, 39, 21});
  box.set_text(text);
  forms::CellGrid grid(80, 25, forms::Cell{' ', forms::Attr{4, 7}});
  AnsiWriter writer(kXtermWithEntry);
  std::string clipboard;
  const auto frame = [&] {
    box.draw(grid, true);
    return writer.frame(grid, box.cursor()).size();
  };
  frame();
  box.handle_key(forms::KeyEvent{forms::Key::End, 0, {}}, clipboard);
  frame();
  std::size_t bytes = 0;
  for (int i = 0; i < keys; ++i) {
    box.handle_key(forms::KeyEvent{forms::Key::Char, 'x', {}}, clipboard);
    bytes += frame();
  }
  return static_cast<double>(bytes) / keys;
}

TEST(TypingOutput, AtTheEndOfTheLongestLineOnlyTheTypedCellIsSent) {
  // The view jumped half a box past the end: each key is its glyph, now and then a jump.
  EXPECT_LT(bytes_per_key_at_line_end(40, 120, 30), 20.0);
  EXPECT_LT(bytes_per_key_at_line_end(1, 120, 30), 20.0);
}

}  // namespace
}  // namespace bootduet::terminal
