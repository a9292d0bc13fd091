// A loaded form: its controls, its geometry on the screen, its variables and its focus.
#include <algorithm>
#include <vector>

#include "forms/application.h"
#include "forms/focus_order.h"

namespace bootduet::forms {

Form::Form(Application& app, const FormDesign& design)
    : app_(&app), design_(design), menu_(design.menu) {
  controls_.reserve(design.controls.size());
  for (const auto& control : design.controls) {
    controls_.push_back(std::unique_ptr<Control>(new Control(*this, control)));
  }
  place_controls();
}

const std::string& Form::name() const {
  return design_.name;
}

Control& Form::control(std::string_view name) {
  for (const auto& control : controls_) {
    if (control->name() == name) {
      return *control;
    }
  }
  throw RunTimeError(err::kIllegalFunctionCall);
}

int Form::top() const {
  return outer().y;
}
int Form::left() const {
  return outer().x;
}
int Form::height() const {
  return outer().h;
}
int Form::width() const {
  return outer().w;
}
std::string Form::caption() const {
  return design_.caption;
}
bool Form::visible() const {
  return visible_;
}

Size Form::screen() const {
  return app_->screen_size();
}

namespace {

// A framed window is never narrower than this, even on a smaller screen.
constexpr int kMinFramedWidth = 5;

}  // namespace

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

void Form::place_controls() {
  for (const auto& control : controls_) {
    control->place_text_area();
  }
}

void Form::control_changed(Control& control) {
  control.place_text_area();
}

namespace {

using Controls = std::vector<std::unique_ptr<Control>>;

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

}  // namespace bootduet::forms
