// A control's properties: each set follows the property rules; the next wait for input shows
// the result.
#include <algorithm>

#include "forms/application.h"
#include "forms/command_button.h"
#include "forms/label.h"
#include "forms/property_rules.h"

namespace bootduet::forms {

Control::Control(Form& form, const ControlDesign& design)
    : form_(&form),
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
      tab_stop_(design.tab_stop) {
  if (kind_ == ControlKind::TextBox) {
    area_.emplace(TextAreaStyle{design.attr, design.frame, design.scroll_bars});
    area_->set_text(design.text);
  }
}

const std::string& Control::name() const {
  return name_;
}
ControlKind Control::kind() const {
  return kind_;
}

void Control::require_loaded() const {
  if (form_->unloaded_) {
    throw RunTimeError(err::kObjectUnloaded);
  }
}

void Control::require_kind(bool supported) const {
  if (!supported) {
    throw RunTimeError(err::kIllegalFunctionCall);
  }
}

std::string Control::caption() const {
  require_loaded();
  require_kind(kind_ != ControlKind::TextBox);
  return caption_;
}

void Control::set_caption(std::string_view caption, Site site) {
  at_statement(site, [&] {
    require_loaded();
    require_kind(kind_ != ControlKind::TextBox);
    caption_.assign(caption);
    form_->control_changed(*this);
  });
}

std::string Control::text() const {
  require_loaded();
  require_kind(kind_ == ControlKind::TextBox);
  return area_->text();
}

void Control::set_text(std::string_view text, Site site) {
  at_statement(site, [&] {
    require_loaded();
    require_kind(kind_ == ControlKind::TextBox);
    area_->set_text(text);
    form_->control_changed(*this);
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
    if (!visible) {
      form_->pass_focus_from(*this);
    }
    form_->control_changed(*this);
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
    form_->control_changed(*this);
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
    form_->control_changed(*this);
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
    form_->control_changed(*this);
  });
}

int Control::width() const {
  require_loaded();
  return width_;
}

void Control::set_width(int width, Site site) {
  at_statement(site, [&] {
    require_loaded();
    width_ = apply_width(kind_, width, form_->inside().x + left_);
    form_->control_changed(*this);
  });
}

Rect Control::screen_rect() const {
  const Rect inside = form_->inside();
  return Rect{inside.x + left_, inside.y + top_, width_, height_};
}

void Control::place_text_area() {
  if (area_ && area_->outer() != screen_rect()) {
    area_->place(screen_rect());
  }
}

bool Control::can_take_focus() const {
  return kind_ != ControlKind::Label && visible_ && enabled_;
}

void Control::draw(CellGrid& grid, bool focused) const {
  switch (kind_) {
    case ControlKind::Label:
      draw_label(grid, screen_rect(), caption_, attr_);
      break;
    case ControlKind::CommandButton:
      draw_command_button(grid, screen_rect(), caption_, attr_, focused, enabled_);
      break;
    case ControlKind::TextBox:
      area_->draw(grid, focused);
      break;
  }
}

}  // namespace bootduet::forms
