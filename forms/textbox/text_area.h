// The multi-line text box's own behaviour: its Text byte string, cursor, selection, scrolling,
// keys, mouse and drawing. The forms layer owns the control's geometry and focus and hands input
// here; typing is handled entirely inside, with no program code involved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "forms/screen/cell_grid.h"
#include "forms/screen/events.h"
#include "forms/textbox/box_frame.h"
#include "forms/textbox/scroll_bar.h"
#include "forms/textbox/text_model.h"
#include "forms/textbox/text_view.h"

namespace bootduet::forms {

struct TextAreaStyle {
  Attr attr{0, 7};
  bool frame = true;
  bool scroll_bars = true;  // both: vertical and horizontal
};

// What became of an input event.
enum class InputResult {
  Ignored,  // not for the text box (Tab, Alt+letter, F10 ...): the form handles it
  Handled,
  Refused,  // understood but not done, e.g. past the length limit: ring the bell
};

class TextArea {
 public:
  static constexpr std::size_t kMaxText = TextModel::kMaxText;

  explicit TextArea(TextAreaStyle style = {});

  const std::string& text() const { return model_.text(); }
  // Replaces the whole text and puts the cursor at its start. More than kMaxText bytes is
  // refused with run-time error 14 and the text stays as it was.
  void set_text(std::string text);

  // The box's outer rectangle on the screen, frame included; set before input and drawing.
  void place(Rect outer);
  Rect outer() const { return outer_; }

  InputResult handle_key(const KeyEvent& key, std::string& clipboard);
  InputResult handle_paste(const PasteEvent& paste);
  // Screen coordinates; the forms layer sends presses inside the box and the drags and release
  // that follow a press that started here.
  InputResult handle_mouse(const MouseEvent& mouse);

  void draw(CellGrid& grid, bool focused) const;
  // Where the hardware cursor stands while the box has the focus (screen coordinates).
  Cursor cursor() const;

  // The editing state, for the forms layer and tests.
  std::size_t cursor_offset() const { return model_.cursor(); }
  bool overwrite() const { return overwrite_; }
  std::size_t selection_begin() const { return model_.selection_begin(); }
  std::size_t selection_end() const { return model_.selection_end(); }
  std::size_t first_line() const { return view_.first_line(); }
  int first_column() const { return view_.first_column(); }
  const TextModel& model() const { return model_; }

 private:
  enum class Drag { None, Text, VerticalThumb, HorizontalThumb };

  BoxLayout layout() const { return layout_box(outer_, style_.frame, style_.scroll_bars); }
  ScrollBar vertical_bar() const;
  ScrollBar horizontal_bar() const;
  InputResult handle_char(const KeyEvent& key, std::string& clipboard);
  InputResult paste(std::string_view bytes);
  void copy(std::string& clipboard) const;
  void cut(std::string& clipboard);
  void page(long direction, bool extend);
  InputResult press_vertical_bar(int cell);
  InputResult press_horizontal_bar(int cell);
  void drag_text_to(int x, int y);

  TextAreaStyle style_;
  TextModel model_;
  TextView view_;
  Rect outer_{};
  bool overwrite_ = false;
  Drag drag_ = Drag::None;
};

}  // namespace bootduet::forms
