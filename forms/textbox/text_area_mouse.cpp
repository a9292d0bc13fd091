// The text box's mouse handling: placing the cursor, drag selection and the scroll bars.
#include <algorithm>

#include "forms/textbox/text_area.h"

namespace bootduet::forms {

namespace {

constexpr long kWheelLines = 3;

}  // namespace

// A drag outside the text keeps moving the cursor that way, which scrolls the view after it.
void TextArea::drag_text_to(int x, int y) {
  const Rect text = layout().text;
  const long line = static_cast<long>(view_.first_line()) + (y - text.y);
  const int column = view_.first_column() + (x - text.x);
  model_.move_to_point(static_cast<std::size_t>(std::max(0L, line)), std::max(0, column), true);
  view_.keep_cursor_visible(model_, text);
}

InputResult TextArea::press_vertical_bar(int cell) {
  const ScrollBar bar = vertical_bar();
  const Rect text = layout().text;
  // A page is at least one line, so a track press still scrolls when the text area has no height.
  const long rows = std::max(1, text.h);
  switch (bar.part_at(cell)) {
    case BarPart::Back:
      view_.scroll_lines(-1, model_, text);
      break;
    case BarPart::Forward:
      view_.scroll_lines(1, model_, text);
      break;
    case BarPart::TrackBefore:
      view_.scroll_lines(-rows, model_, text);
      break;
    case BarPart::TrackAfter:
      view_.scroll_lines(rows, model_, text);
      break;
    case BarPart::Thumb:
      // The press itself scrolls nothing; it only sets the state that later Drag events in
      // handle_mouse act on.
      drag_ = Drag::VerticalThumb;
      break;
    case BarPart::None:
      break;
  }
  return InputResult::Handled;
}

InputResult TextArea::press_horizontal_bar(int cell) {
  const ScrollBar bar = horizontal_bar();
  const Rect text = layout().text;
  const int columns = std::max(1, text.w);
  switch (bar.part_at(cell)) {
    case BarPart::Back:
      // Works from the current column even when the view stands past the scroll range: at 34 with
      // a range end of 29, Back gives 33 and Forward stays at 34.
      view_.scroll_columns(-1, model_, text);
      break;
    case BarPart::Forward:
      view_.scroll_columns(1, model_, text);
      break;
    case BarPart::TrackBefore:
      view_.scroll_columns(-columns, model_, text);
      break;
    case BarPart::TrackAfter:
      view_.scroll_columns(columns, model_, text);
      break;
    case BarPart::Thumb:
      drag_ = Drag::HorizontalThumb;
      break;
    case BarPart::None:
      break;
  }
  return InputResult::Handled;
}

InputResult TextArea::handle_mouse(const MouseEvent& mouse) {
  const BoxLayout box = layout();
  switch (mouse.action) {
    case MouseAction::Release: {
      // Read before the reset, since the result depends on whether a press had started a drag. The
      // position isn't checked, so a release outside the box ends the drag too.
      const bool dragging = drag_ != Drag::None;
      drag_ = Drag::None;
      return dragging ? InputResult::Handled : InputResult::Ignored;
    }
    // What was pressed decides the target, not where the pointer is now, so a drag goes on outside
    // the box.
    case MouseAction::Drag:
      switch (drag_) {
        case Drag::Text:
          drag_text_to(mouse.x, mouse.y);
          break;
        case Drag::VerticalThumb: {
          // By lines, as the wheel does: the column stays where the cursor left it.
          const ScrollBar bar = vertical_bar();
          // The extra 1 skips the arrow cell, making 0 the first track cell.
          const int cell = mouse.y - box.vbar.y - 1;
          if (!bar.thumb_stays_at(cell)) {
            view_.scroll_lines(bar.value_at_thumb(cell) - bar.value, model_, box.text);
          }
          break;
        }
        case Drag::HorizontalThumb: {
          const ScrollBar bar = horizontal_bar();
          const int cell = mouse.x - box.hbar.x - 1;
          // Past the range's end the thumb rests on its last cell; converting that cell back to a
          // column would pull the view from 34 to 29.
          if (!bar.thumb_stays_at(cell)) {
            view_.scroll_to(view_.first_line(), bar.value_at_thumb(cell), model_, box.text);
          }
          break;
        }
        case Drag::None:
          return InputResult::Ignored;
      }
      return InputResult::Handled;
    case MouseAction::Move:
      return InputResult::Ignored;
    case MouseAction::Press:
      break;
  }

  // Tested before the hit test, so the wheel scrolls wherever the pointer is, and the cursor stays
  // put.
  if (mouse.button == MouseButton::WheelUp || mouse.button == MouseButton::WheelDown) {
    view_.scroll_lines(mouse.button == MouseButton::WheelUp ? -kWheelLines : kWheelLines, model_,
                       box.text);
    return InputResult::Handled;
  }
  if (mouse.button != MouseButton::Left || !outer_.contains(mouse.x, mouse.y)) {
    return InputResult::Ignored;
  }
  if (box.text.contains(mouse.x, mouse.y)) {
    const std::size_t line = view_.first_line() + static_cast<std::size_t>(mouse.y - box.text.y);
    // Without Shift the anchor moves along with the cursor, becoming the fixed end of a drag
    // selection that follows.
    model_.move_to_point(line, view_.first_column() + (mouse.x - box.text.x), mouse.mods.shift);
    view_.keep_cursor_visible(model_, box.text);
    drag_ = Drag::Text;
    return InputResult::Handled;
  }
  if (box.vbar.contains(mouse.x, mouse.y)) {
    return press_vertical_bar(mouse.y - box.vbar.y);
  }
  if (box.hbar.contains(mouse.x, mouse.y)) {
    return press_horizontal_bar(mouse.x - box.hbar.x);
  }
  return InputResult::Handled;  // the frame: nothing to do, but the press was on the box
}

}  // namespace bootduet::forms
