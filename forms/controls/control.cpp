// A control's properties: each set follows the property rules, then tells the form, which shows
// the result at the next wait for input.
#include "forms/controls/control.h"

#include <algorithm>
#include <utility>

#include "errors/run_time_error.h"
#include "forms/controls/property_rules.h"

namespace bootduet::forms {

// The host is only stored here, because the form builds its controls before it records its screen
// size, so nothing may ask for `inside()` yet; Form::place_controls places the widgets afterwards.
// The width gets the kind's minimum and the coordinate limit, without the screen column that
// set_width passes.
Control::Control(ControlHost& host, const ControlDesign& design)
    : host_(&host),
      name_(design.name),
      kind_(design.kind),
      top_(apply_position(design.top)),
      left_(apply_position(design.left)),
      height_(std::clamp(design.height, 1, kMaxCoordinate)),
      width_(std::clamp(design.width, minimum_width(design.kind), kMaxCoordinate)),
      caption_(design.caption),
      attr_(design.attr),
      visible_(design.visible),
      enabled_(design.enabled),
      tab_index_(design.tab_index),
      tab_stop_(design.tab_stop),
      widget_(make_widget(design)) {}

void Control::require_loaded() const {
  if (host_->unloaded()) {
    throw RunTimeError(err::kObjectUnloaded);
  }
}

void Control::require_kind(bool supported) const {
  if (!supported) {
    throw RunTimeError(err::kIllegalFunctionCall);
  }
}

// Callers store the new value before calling this. When a control is hidden, the form looks for
// the next focus through can_take_focus, which must already see visible_ as false, or the control
// could get the focus straight back.
void Control::changed(bool hidden) {
  place();
  host_->control_changed(*this, hidden);
}

std::string Control::caption() const {
  require_loaded();
  // A widget with a text area has Text and no Caption; one without has Caption and no Text. Asking
  // for the wrong one raises error 5.
  require_kind(widget_->text_area() == nullptr);
  return caption_;
}

void Control::set_caption(std::string_view caption, Site site) {
  at_statement(site, [&] {
    require_loaded();
    require_kind(widget_->text_area() == nullptr);
    caption_.assign(caption);
    changed();
  });
}

std::string Control::text() const {
  require_loaded();
  const TextArea* area = widget_->text_area();
  require_kind(area != nullptr);
  return area->text();
}

void Control::set_text(std::string text, Site site) {
  at_statement(site, [&] {
    require_loaded();
    TextArea* area = widget_->text_area();
    require_kind(area != nullptr);
    area->set_text(std::move(text));
    changed();
  });
}

bool Control::visible() const {
  require_loaded();
  return visible_;
}

void Control::set_visible(bool visible, Site site) {
  at_statement(site, [&] {
    require_loaded();
    visible_ = visible;
    changed(!visible);
  });
}

int Control::top() const {
  require_loaded();
  return top_;
}

void Control::set_top(int top, Site site) {
  at_statement(site, [&] {
    require_loaded();
    top_ = apply_position(top);
    changed();
  });
}

int Control::left() const {
  require_loaded();
  return left_;
}

void Control::set_left(int left, Site site) {
  at_statement(site, [&] {
    require_loaded();
    left_ = apply_position(left);
    changed();
  });
}

int Control::height() const {
  require_loaded();
  return height_;
}

void Control::set_height(int height, Site site) {
  at_statement(site, [&] {
    require_loaded();
    height_ = apply_height(height);
    changed();
  });
}

int Control::width() const {
  require_loaded();
  return width_;
}

void Control::set_width(int width, Site site) {
  at_statement(site, [&] {
    require_loaded();
    // The rule gets the left edge as a screen column: with the inside starting at column 1 and
    // left_ at 10, that is 11.
    width_ = apply_width(kind_, width, host_->inside().x + left_);
    changed();
  });
}

Rect Control::screen_rect() const {
  const Rect inside = host_->inside();
  return Rect{inside.x + left_, inside.y + top_, width_, height_};
}

void Control::place() {
  widget_->place(screen_rect());
}

// Leaves tab_stop_ out, so a click can focus a button that Tab skips; the form's tab search adds
// that condition itself.
bool Control::can_take_focus() const {
  return widget_->takes_focus() && visible_ && enabled_;
}

void Control::draw(CellGrid& grid, bool focused) const {
  // Does not look at visible_: the form skips hidden controls before calling this.
  widget_->draw(grid, WidgetLook{screen_rect(), caption_, attr_, focused, enabled_});
}

}  // namespace bootduet::forms
