// One control of a loaded form as the program's modules use it: its properties, read and set one
// at a time under the property rules (clamps, minimum sizes, error 380). A set changes the
// control and marks its form for the next frame; what it looks like and how it takes input is
// its kind's widget.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/source_site.h"
#include "forms/controls/design.h"
#include "forms/controls/widget.h"

namespace bootduet::forms {

using Site = SourceSite;

class Control;

// What a control needs of the form that owns it.
class ControlHost {
 public:
  virtual bool unloaded() const = 0;
  // The screen cells where the form's controls stand: within its frame, below its menu bar.
  virtual Rect inside() const = 0;
  // After every property set; `hidden` when the set hid the control.
  virtual void control_changed(Control& control, bool hidden) = 0;

 protected:
  ~ControlHost() = default;
};

class Control {
 public:
  Control(ControlHost& host, const ControlDesign& design);

  const std::string& name() const { return name_; }
  ControlKind kind() const { return kind_; }

  std::string caption() const;
  void set_caption(std::string_view caption, Site site = Site::current());
  std::string text() const;
  void set_text(std::string text, Site site = Site::current());
  bool visible() const;
  void set_visible(bool visible, Site site = Site::current());
  int top() const;
  void set_top(int top, Site site = Site::current());
  int left() const;
  void set_left(int left, Site site = Site::current());
  int height() const;
  void set_height(int height, Site site = Site::current());
  int width() const;
  void set_width(int width, Site site = Site::current());

  bool enabled() const { return enabled_; }
  int tab_index() const { return tab_index_; }
  bool tab_stop() const { return tab_stop_; }
  // Visible, enabled and of a kind that takes it.
  bool can_take_focus() const;

  // For the form: Visible without the check that the form is still loaded, the control's cells
  // on the screen before clipping, its widget, and drawing.
  bool shown() const { return visible_; }
  Rect screen_rect() const;
  Widget& widget() { return *widget_; }
  const Widget& widget() const { return *widget_; }
  // Tells the widget where the control stands now.
  void place();
  void draw(CellGrid& grid, bool focused) const;

 private:
  // Raises 364 once the form is unloaded: a handler still holding a control must not reach it.
  void require_loaded() const;
  // Raises 5 when the property does not belong to the control's kind.
  void require_kind(bool supported) const;
  void changed(bool hidden = false);

  ControlHost* host_;
  std::string name_;
  ControlKind kind_;
  int top_;
  int left_;
  int height_;
  int width_;
  std::string caption_;
  Attr attr_;
  bool visible_;
  bool enabled_;
  int tab_index_;
  bool tab_stop_;
  std::unique_ptr<Widget> widget_;
};

}  // namespace bootduet::forms
