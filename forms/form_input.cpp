// How the current modal form takes keys, mouse and pastes: the open menu first, then the focused
// text box, then the form's own keys (Tab, F10, Alt+letter, Enter and Space on a button).
#include "forms/application.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

// Only Refused sets the first field. Any other result gives an empty FormInput, and the second
// field stays empty because an area's answer never names a control.
FormInput bell_if_refused(InputResult result) {
  return FormInput{result == InputResult::Refused, {}};
}

bool plain(const Modifiers& mods) {
  return !mods.alt && !mods.ctrl;
}

}  // namespace

FormInput Form::handle_key(const KeyEvent& key, std::string& clipboard) {
  // An active menu gets the key and the method returns whatever came of it, so Tab, Enter or a
  // letter cannot also reach the text box or a button.
  if (menu_.active()) {
    return FormInput{false, menu_.handle_key(key).chosen};
  }
  if (focus_ != nullptr && focus_->area_ && focus_->enabled_) {
    const InputResult result = focus_->area_->handle_key(key, clipboard);
    // Only Ignored lets the key go on to the form's own keys below, so an area that uses Tab or
    // Enter keeps it.
    if (result != InputResult::Ignored) {
      return bell_if_refused(result);
    }
  }
  if (key.key == Key::Tab && plain(key.mods)) {
    move_focus(key.mods.shift ? -1 : 1);
    return {};
  }
  if (key.key == Key::F10 && plain(key.mods) && !key.mods.shift) {
    menu_.select_bar();
    return {};
  }
  // The name can be filled at once: a title without items is chosen as soon as its letter is
  // pressed.
  if (key.key == Key::Char && key.mods.alt && !key.mods.ctrl) {
    return FormInput{false, menu_.open_by_access_key(key.ch).chosen};
  }
  // Shift is not looked at here, so Shift+Enter and Shift+Space press the button too.
  const bool press = (key.key == Key::Enter && plain(key.mods)) ||
                     (key.key == Key::Char && key.ch == ' ' && plain(key.mods));
  if (press && focus_ != nullptr && focus_->kind_ == ControlKind::CommandButton &&
      focus_->enabled_) {
    return FormInput{false, focus_->name_};
  }
  return {};
}

Control* Form::control_at(int x, int y) {
  // A control's part outside the form's inside is not drawn on by a click either: with the clip,
  // only the overlap can be hit.
  const Rect clip = inside();
  // The last drawn is on top.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    Control& control = **it;
    if (control.visible_ && intersect(control.screen_rect(), clip).contains(x, y)) {
      return &control;
    }
  }
  return nullptr;
}

FormInput Form::handle_mouse(const MouseEvent& mouse) {
  const bool press = mouse.action == MouseAction::Press;
  // While the menu is active it sees each mouse event first, wherever the pointer is. A press that
  // closes it comes back consumed, so the control underneath gets nothing.
  if (menu_.active() || (press && bar().contains(mouse.x, mouse.y))) {
    const MenuResult result = menu_.handle_mouse(mouse, bar(), screen().width);
    if (result.consumed) {
      return FormInput{false, result.chosen};
    }
  }

  const bool wheel = mouse.button == MouseButton::WheelUp || mouse.button == MouseButton::WheelDown;
  if (press && wheel) {
    Control* control = control_at(mouse.x, mouse.y);
    if (control != nullptr && control->area_ && control->enabled_) {
      return bell_if_refused(control->area_->handle_mouse(mouse));
    }
    return {};
  }

  if (press && mouse.button == MouseButton::Left) {
    // Dropped before the new target is known, so a press on empty space or a label does not leave
    // later drags going to the earlier text box.
    mouse_capture_ = nullptr;
    Control* control = control_at(mouse.x, mouse.y);
    if (control == nullptr || !control->can_take_focus()) {
      return {};
    }
    focus_ = control;
    if (control->kind_ == ControlKind::CommandButton) {
      return FormInput{false, control->name_};
    }
    mouse_capture_ = control;
    // The area is used without a check: a control that can take the focus and is not a command
    // button must have one.
    return bell_if_refused(control->area_->handle_mouse(mouse));
  }

  if (mouse_capture_ != nullptr &&
      (mouse.action == MouseAction::Drag || mouse.action == MouseAction::Release)) {
    // Kept in a local because the release clears the capture but must still reach the area. The
    // pointer may have left the control by now.
    Control* control = mouse_capture_;
    if (mouse.action == MouseAction::Release) {
      mouse_capture_ = nullptr;
    }
    return bell_if_refused(control->area_->handle_mouse(mouse));
  }
  return {};
}

FormInput Form::handle_paste(const PasteEvent& paste) {
  if (menu_.active() || focus_ == nullptr || !focus_->area_ || !focus_->enabled_) {
    return {};
  }
  return bell_if_refused(focus_->area_->handle_paste(paste));
}

}  // namespace bootduet::forms
