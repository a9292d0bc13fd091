// A loaded form: its controls, its geometry on the screen, its focus, how it takes keys, mouse
// and pastes, and how it looks.
#include "forms/controls/form.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "errors/run_time_error.h"
#include "forms/controls/focus_order.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

using Controls = std::vector<std::unique_ptr<Control>>;

// A framed window is never narrower than this, even on a smaller screen.
constexpr int kMinFramedWidth = 5;

}  // namespace

Form::Form(const FormDesign& design, Size screen) : design_(design), menu_(design.menu) {
  controls_.reserve(design.controls.size());
  ControlHost& host = *this;  // the controls reach their form only through this
  for (const auto& control : design.controls) {
    controls_.push_back(std::make_unique<Control>(host, control));
  }
  place_controls(screen);
}

Control& Form::control(std::string_view name) {
  for (const auto& control : controls_) {
    if (control->name() == name) {
      return *control;
    }
  }
  throw RunTimeError(err::kIllegalFunctionCall);
}

Rect Form::outer() const {
  if (maximized()) {
    // On a screen smaller than the smallest framed window, the window keeps that size and is
    // clipped like everything else, so its Width still splits the way its commands expect.
    const Size size = screen();
    Rect r{0, 0, size.width, size.height};
    if (design_.frame != FrameStyle::None) {
      r.w = std::max(r.w, kMinFramedWidth);
      r.h = std::max(r.h, 2 + (menu_.empty() ? 0 : 1));  // the frame's rows and the bar
    }
    return r;
  }
  return Rect{design_.left, design_.top, design_.width, design_.height};
}

Rect Form::bar() const {
  if (menu_.empty()) {
    return Rect{};
  }
  const Rect o = outer();
  const int frame = design_.frame == FrameStyle::None ? 0 : 1;
  return Rect{o.x + frame, o.y + frame, std::max(0, o.w - 2 * frame), 1};
}

Rect Form::inside() const {
  const Rect o = outer();
  const int frame = design_.frame == FrameStyle::None ? 0 : 1;
  const int bar_rows = menu_.empty() ? 0 : 1;
  return Rect{o.x + frame, o.y + frame + bar_rows, std::max(0, o.w - 2 * frame),
              std::max(0, o.h - 2 * frame - bar_rows)};
}

void Form::place_controls(Size screen) {
  screen_ = screen;
  for (const auto& control : controls_) {
    control->place();
  }
  changed_all();
}

void Form::control_changed(Control& control, bool hidden) {
  if (hidden) {
    pass_focus_from(control);
  }
  changed_all();
}

void Form::changed_all() {
  dirty_ = true;
  dirty_all_ = true;
}

void Form::changed_focused_only() {
  dirty_ = true;
  if (std::find(dirty_controls_.begin(), dirty_controls_.end(), focus_) == dirty_controls_.end()) {
    dirty_controls_.push_back(focus_);
  }
}

void Form::drawn() {
  dirty_ = false;
  dirty_all_ = false;
  dirty_controls_.clear();
}

void Form::show(Size screen) {
  visible_ = true;
  menu_.close();
  place_controls(screen);
  displaced_ = nullptr;
  take_initial_focus();
}

void Form::unload() {
  visible_ = false;
  unloaded_ = true;
  focus_ = nullptr;
  displaced_ = nullptr;
  mouse_capture_ = nullptr;
}

// ---- Focus ----------------------------------------------------------------------------------

namespace {

std::vector<FocusStop> focus_stops(const Controls& controls, bool tab_stops_only) {
  std::vector<FocusStop> stops;
  stops.reserve(controls.size());
  for (const auto& control : controls) {
    const bool can = control->can_take_focus() && (!tab_stops_only || control->tab_stop());
    stops.push_back(FocusStop{control->tab_index(), can});
  }
  return stops;
}

std::size_t index_of(const Controls& controls, const Control& control) {
  const auto at = std::find_if(controls.begin(), controls.end(),
                               [&](const auto& c) { return c.get() == &control; });
  return static_cast<std::size_t>(at - controls.begin());
}

// The next tab stop after `from` that can take the focus; a control that is no tab stop only
// when nothing else could.
Control* focus_target(const Controls& controls, std::optional<std::size_t> from) {
  auto index = next_focus(focus_stops(controls, true), from, 1);
  if (!index) {
    index = next_focus(focus_stops(controls, false), from, 1);
  }
  return index ? controls[*index].get() : nullptr;
}

}  // namespace

// The lowest tab index that can take the focus.
void Form::take_initial_focus() {
  focus_ = focus_target(controls_, std::nullopt);
}

void Form::move_focus(int step) {
  if (focus_ == nullptr) {
    take_initial_focus();
    return;
  }
  const auto index = next_focus(focus_stops(controls_, true), index_of(controls_, *focus_), step);
  if (index) {
    focus_ = controls_[*index].get();
  }
}

void Form::pass_focus_from(Control& hidden) {
  if (mouse_capture_ == &hidden) {
    mouse_capture_ = nullptr;
  }
  if (focus_ == &hidden) {
    if (displaced_ == nullptr) {
      displaced_ = &hidden;
    }
    focus_ = focus_target(controls_, index_of(controls_, hidden));
  }
}

void Form::settle_focus() {
  if (focus_ == nullptr) {
    if (displaced_ != nullptr && displaced_->can_take_focus()) {
      focus_ = displaced_;
    } else {
      take_initial_focus();
    }
  }
  if (focus_ != nullptr) {
    displaced_ = nullptr;
  }
}

// ---- Input: the open menu first, then the focused control, then the form's own keys ----------

namespace {

FormInput from_control(const Control& control, WidgetInput input) {
  return FormInput{input.result == InputResult::Refused,
                   input.click ? control.name() : std::string()};
}

bool plain(const Modifiers& mods) {
  return !mods.alt && !mods.ctrl;
}

}  // namespace

FormInput Form::handle_key(const KeyEvent& key, std::string& clipboard) {
  if (menu_.active()) {
    changed_all();
    return FormInput{false, menu_.handle_key(key).chosen};
  }
  if (focus_ != nullptr && focus_->enabled()) {
    const WidgetInput input = focus_->widget().key(key, clipboard);
    if (input.click || input.result != InputResult::Ignored) {
      // A key the control took changes that control alone; a click may change anything.
      if (input.click) {
        changed_all();
      } else {
        changed_focused_only();
      }
      return from_control(*focus_, input);
    }
  }
  changed_all();  // the menu or the focus may change
  if (key.key == Key::Tab && plain(key.mods)) {
    move_focus(key.mods.shift ? -1 : 1);
    return {};
  }
  if (key.key == Key::F10 && plain(key.mods) && !key.mods.shift) {
    menu_.select_bar();
    return {};
  }
  if (key.key == Key::Char && key.mods.alt && !key.mods.ctrl) {
    return FormInput{false, menu_.open_by_access_key(key.ch).chosen};
  }
  return {};
}

Control* Form::control_at(int x, int y) {
  const Rect clip = inside();
  // The last drawn is on top.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    Control& control = **it;
    if (control.shown() && intersect(control.screen_rect(), clip).contains(x, y)) {
      return &control;
    }
  }
  return nullptr;
}

FormInput Form::handle_mouse(const MouseEvent& mouse) {
  changed_all();
  const bool press = mouse.action == MouseAction::Press;
  if (menu_.active() || (press && bar().contains(mouse.x, mouse.y))) {
    const MenuResult result = menu_.handle_mouse(mouse, bar(), screen().width);
    if (result.consumed) {
      return FormInput{false, result.chosen};
    }
  }

  const bool wheel = mouse.button == MouseButton::WheelUp || mouse.button == MouseButton::WheelDown;
  if (press && wheel) {
    Control* control = control_at(mouse.x, mouse.y);
    if (control != nullptr && control->enabled()) {
      return from_control(*control, control->widget().mouse(mouse));
    }
    return {};
  }

  if (press && mouse.button == MouseButton::Left) {
    mouse_capture_ = nullptr;
    Control* control = control_at(mouse.x, mouse.y);
    if (control == nullptr || !control->can_take_focus()) {
      return {};
    }
    focus_ = control;
    if (control->widget().keeps_mouse()) {
      mouse_capture_ = control;
    }
    return from_control(*control, control->widget().mouse(mouse));
  }

  if (mouse_capture_ != nullptr &&
      (mouse.action == MouseAction::Drag || mouse.action == MouseAction::Release)) {
    Control* control = mouse_capture_;
    if (mouse.action == MouseAction::Release) {
      mouse_capture_ = nullptr;
    }
    return from_control(*control, control->widget().mouse(mouse));
  }
  return {};
}

FormInput Form::handle_paste(const PasteEvent& paste) {
  if (menu_.active() || focus_ == nullptr || !focus_->enabled()) {
    changed_all();
    return {};
  }
  changed_focused_only();
  return from_control(*focus_, focus_->widget().paste(paste));
}

// ---- Drawing --------------------------------------------------------------------------------

namespace {

// The control menu box at the left end of the top frame line and the minimize and maximize
// buttons at its right end, for the forms whose design asks for them.
void draw_window_buttons(CellGrid& grid, Rect o, const FormDesign& design, Attr attr) {
  const auto button = [&](int x, unsigned char symbol) {
    grid.put(x, o.y, Cell{'[', attr});
    grid.put(x + 1, o.y, Cell{symbol, attr});
    grid.put(x + 2, o.y, Cell{']', attr});
  };
  if (design.control_menu) {
    button(o.x + 1, glyph::kControlMenu);
  }
  int right = o.x + o.w - 4;
  if (design.max_button) {
    button(right, glyph::kArrowUp);
    right -= 3;
  }
  if (design.min_button) {
    button(right, glyph::kArrowDown);
  }
}

// Narrows the grid's clip rectangle for as long as it lives, however the drawing ends.
class ClipTo {
 public:
  ClipTo(CellGrid& grid, Rect area) : grid_(grid), saved_(grid.clip()) {
    grid.set_clip(intersect(saved_, area));
  }
  ~ClipTo() { grid_.set_clip(saved_); }
  ClipTo(const ClipTo&) = delete;
  ClipTo& operator=(const ClipTo&) = delete;

 private:
  CellGrid& grid_;
  Rect saved_;
};

}  // namespace

void Form::draw(CellGrid& grid, bool active) const {
  const Rect o = outer();
  const Attr attr = design_.attr;
  grid.fill(o, Cell{' ', attr});
  // A solid frame is the band of blank cells just filled in the form's colours.
  if (design_.frame == FrameStyle::Single) {
    draw_box(grid, o, attr);
  }
  if (design_.frame != FrameStyle::None) {
    draw_frame_title(grid, o, design_.caption, attr);
    draw_window_buttons(grid, o, design_, attr);
  }
  if (!menu_.empty()) {
    menu_.draw_bar(grid, bar());
  }

  // Controls are drawn clipped to the form's inside, whatever their geometry.
  {
    const ClipTo inside_only(grid, inside());
    for (const auto& control : controls_) {
      if (control->shown()) {
        control->draw(grid, active && control.get() == focus_);
      }
    }
  }

  if (active) {
    menu_.draw_menu(grid, bar(), grid.width());
  }
}

bool Form::draw_changed(CellGrid& grid, bool active) const {
  if (dirty_all_ || menu_.active()) return false;
  const ClipTo inside_only(grid, inside());
  for (const Control* control : dirty_controls_) {
    if (control->shown()) {
      control->draw(grid, active && control == focus_);
      grid.note_damage(intersect(control->screen_rect(), grid.clip()));
    }
  }
  return true;
}

Cursor Form::cursor() const {
  if (menu_.active() || focus_ == nullptr || !focus_->shown()) {
    return Cursor{};
  }
  Cursor cursor = focus_->widget().cursor();
  const Rect shown = intersect(intersect(focus_->screen_rect(), inside()),
                               Rect{0, 0, screen().width, screen().height});
  if (!shown.contains(cursor.x, cursor.y)) {
    cursor.visible = false;
  }
  return cursor;
}

}  // namespace bootduet::forms
