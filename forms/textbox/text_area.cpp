#include "forms/textbox/text_area.h"

#include "errors/run_time_error.h"

namespace bootduet::forms {

TextArea::TextArea(TextAreaStyle style) : style_(style) {}

void TextArea::set_text(std::string_view text) {
  if (text.size() > kMaxText) {
    throw RunTimeError(err::kOutOfStringSpace);
  }
  text_.assign(text);
  cursor_ = 0;
}

void TextArea::place(Rect outer) { outer_ = outer; }

InputResult TextArea::handle_key(const KeyEvent&, std::string&) { return InputResult::Ignored; }

InputResult TextArea::handle_paste(const PasteEvent&) { return InputResult::Ignored; }

InputResult TextArea::handle_mouse(const MouseEvent&) { return InputResult::Ignored; }

void TextArea::draw(CellGrid& grid, bool) const {
  const Attr a = style_.attr;
  grid.fill(outer_, Cell{' ', a});
  if (style_.frame && outer_.w >= 2 && outer_.h >= 2) {
    const int r = outer_.x + outer_.w - 1;
    const int b = outer_.y + outer_.h - 1;
    for (int x = outer_.x + 1; x < r; ++x) {
      grid.put(x, outer_.y, Cell{0xC4, a});
      grid.put(x, b, Cell{0xC4, a});
    }
    for (int y = outer_.y + 1; y < b; ++y) {
      grid.put(outer_.x, y, Cell{0xB3, a});
      grid.put(r, y, Cell{0xB3, a});
    }
    grid.put(outer_.x, outer_.y, Cell{0xDA, a});
    grid.put(r, outer_.y, Cell{0xBF, a});
    grid.put(outer_.x, b, Cell{0xC0, a});
    grid.put(r, b, Cell{0xD9, a});
  }
}

Cursor TextArea::cursor() const {
  const int inset = style_.frame ? 1 : 0;
  return Cursor{outer_.x + inset, outer_.y + inset, true,
                overwrite_ ? CursorShape::Block : CursorShape::Underline};
}

}  // namespace bootduet::forms
