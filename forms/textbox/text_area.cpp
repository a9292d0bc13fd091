/*
 * Turns keys and pastes into edits and moves of the text model, then scrolls the view so that the
 * cursor stays in sight. The rectangles are worked out afresh from the outer one by layout, so
 * place must come before input and drawing. Typed characters go straight to the model, while Enter
 * and both kinds of paste share one path that replaces the selection. Drawing and the scroll bars
 * only read the model and view.
 */
#include "forms/textbox/text_area.h"

#include <algorithm>
#include <utility>

#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

TextArea::TextArea(TextAreaStyle style) : style_(style) {}

void TextArea::set_text(std::string text) {
  model_.set_text(std::move(text));
  view_.reset();
  drag_ = Drag::None;
}

void TextArea::place(Rect outer) {
  outer_ = outer;
  // The new rectangle must be stored first, since layout reads it.
  view_.keep_cursor_visible(model_, layout().text);
}

// Scrolls the view and moves the cursor by the same number of rows, so that the cursor tends to
// keep its place in the box. At least one row is used, so a box with no text rows still moves the
// cursor.
void TextArea::page(long direction, bool extend) {
  const long rows = std::max(1, layout().text.h);
  view_.scroll_lines(direction * rows, model_, layout().text);
  model_.vertical(direction * rows, extend);
}

InputResult TextArea::paste(std::string_view bytes) {
  // Replacing the selection with nothing would erase it, as cut does, so an empty paste stops
  // here.
  if (bytes.empty()) {
    return InputResult::Handled;
  }
  return model_.replace_selection(bytes) ? InputResult::Handled : InputResult::Refused;
}

// Without a selection, cut and copy leave the clipboard as it was.
void TextArea::copy(std::string& clipboard) const {
  if (model_.has_selection()) {
    clipboard.assign(model_.selected());
  }
}

void TextArea::cut(std::string& clipboard) {
  if (model_.has_selection()) {
    // The copy has to come first, because the replacement removes the selected bytes from the
    // model.
    copy(clipboard);
    model_.replace_selection({});
  }
}

InputResult TextArea::handle_char(const KeyEvent& key, std::string& clipboard) {
  if (!key.mods.ctrl) {
    // Control bytes come as their own keys (Enter, Tab, Backspace) or with Ctrl; any other
    // byte below the blank is not a typed character.
    if (key.ch < 0x20) {
      return InputResult::Ignored;
    }
    return model_.type(key.ch, overwrite_) ? InputResult::Handled : InputResult::Refused;
  }
  // The decoder sends the letter in lower case; an upper-case one means the same key.
  const unsigned char letter = key.ch >= 'A' && key.ch <= 'Z' ? key.ch + ('a' - 'A') : key.ch;
  switch (letter) {
    case 'x':
      cut(clipboard);
      return InputResult::Handled;
    case 'c':
      copy(clipboard);
      return InputResult::Handled;
    case 'v':
      // The clipboard goes in byte for byte; only handle_paste converts line breaks first.
      return paste(clipboard);
    case 'z':
      model_.undo();
      return InputResult::Handled;
    case 'y':
      model_.erase_line();
      return InputResult::Handled;
    default:
      return InputResult::Ignored;
  }
}

// A key that is ignored leaves the view where it is, even if the cursor is scrolled out of sight;
// a handled or refused one brings the cursor back into view.
InputResult TextArea::handle_key(const KeyEvent& key, std::string& clipboard) {
  const bool shift = key.mods.shift;
  const bool ctrl = key.mods.ctrl;
  InputResult result = InputResult::Handled;
  if (key.mods.alt) {
    // Alt+letter belongs to the menus; Alt+Backspace is the old undo key.
    if (key.key != Key::Backspace || ctrl) {
      return InputResult::Ignored;
    }
    model_.undo();
  } else {
    switch (key.key) {
      case Key::Char:
        result = handle_char(key, clipboard);
        break;
      case Key::Left:
        ctrl ? model_.word_left(shift) : model_.left(shift);
        break;
      case Key::Right:
        ctrl ? model_.word_right(shift) : model_.right(shift);
        break;
      case Key::Up:
        model_.vertical(-1, shift);
        break;
      case Key::Down:
        model_.vertical(1, shift);
        break;
      case Key::Home:
        ctrl ? model_.text_home(shift) : model_.line_home(shift);
        break;
      case Key::End:
        ctrl ? model_.text_end(shift) : model_.line_end(shift);
        break;
      case Key::PageUp:
        page(-1, shift);
        break;
      case Key::PageDown:
        page(1, shift);
        break;
      case Key::Enter:
        // Enter replaces the selection like a paste and is refused in the same way when the model
        // does not accept the bytes.
        result = paste("\r\n");
        break;
      case Key::Backspace:
        if (ctrl) {
          return InputResult::Ignored;
        }
        model_.erase_backward();
        break;
      case Key::Delete:
        // Shift is tested before Ctrl, so Delete with both held cuts; in the same way, Insert with
        // both held pastes.
        if (shift) {
          cut(clipboard);
        } else if (ctrl) {
          return InputResult::Ignored;
        } else {
          model_.erase_forward();
        }
        break;
      case Key::Insert:
        if (shift) {
          result = paste(clipboard);
        } else if (ctrl) {
          copy(clipboard);
        } else {
          // The mode outlives set_text and applies to typed characters only; cursor shows it as a
          // block.
          overwrite_ = !overwrite_;
        }
        break;
      default:
        return InputResult::Ignored;
    }
  }
  if (result != InputResult::Ignored) {
    view_.keep_cursor_visible(model_, layout().text);
  }
  return result;
}

InputResult TextArea::handle_paste(const PasteEvent& paste_event) {
  // A pasted lone CR or LF would be an ordinary byte within a line, so each becomes a CR LF pair
  // before it reaches the model.
  const InputResult result = paste(with_crlf_breaks(paste_event.bytes));
  view_.keep_cursor_visible(model_, layout().text);
  return result;
}

// The length comes from the bar's own cells, but the range depends on the text rectangle, whose
// size decides how far the view can scroll.
ScrollBar TextArea::vertical_bar() const {
  const Rect text = layout().text;
  return ScrollBar{layout().vbar.h, static_cast<int>(view_.first_line()),
                   static_cast<int>(TextView::max_first_line(model_, text))};
}

ScrollBar TextArea::horizontal_bar() const {
  const Rect text = layout().text;
  return ScrollBar{layout().hbar.w, view_.first_column(), TextView::max_first_column(model_, text)};
}

void TextArea::draw(CellGrid& grid, bool focused) const {
  const Attr a = style_.attr;
  const BoxLayout box = layout();
  // The order matters: the fill blanks the whole box, the frame goes over it, and the bars then
  // replace parts of the frame's right column and bottom row.
  grid.fill(outer_, Cell{' ', a});
  if (style_.frame) {
    draw_box(grid, outer_, a);
  }
  if (style_.scroll_bars) {
    draw_scroll_bar(grid, box.vbar, true, vertical_bar(), a);
    draw_scroll_bar(grid, box.hbar, false, horizontal_bar(), a);
  }
  view_.draw(grid, model_, box.text, a, focused);
}

Cursor TextArea::cursor() const {
  int x = 0;
  int y = 0;
  const bool shown = view_.cursor_cell(model_, layout().text, x, y);
  return Cursor{x, y, shown, overwrite_ ? CursorShape::Block : CursorShape::Underline};
}

}  // namespace bootduet::forms
