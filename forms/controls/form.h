// A loaded form as the program's modules use it: its controls by name, its geometry on the screen
// and its focus. The application loads, shows and unloads it, and gives it the input events.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/controls/control.h"
#include "forms/controls/design.h"
#include "forms/controls/menu_bar.h"

namespace bootduet::forms {

class Application;

// What a form made of one input event: a bell to ring, a Click to raise.
struct FormInput {
  bool bell = false;
  std::string click;  // the control or menu item clicked
};

class Form final : private ControlHost {
 public:
  // Laid out on a screen of `screen` cells; the application gives it the size anew whenever the
  // screen changes.
  Form(const FormDesign& design, Size screen);

  const std::string& name() const { return design_.name; }
  Control& control(std::string_view name);  // an unknown name is error 5

  int top() const { return outer().y; }
  int left() const { return outer().x; }
  int height() const { return outer().h; }  // outer size, frame included, kept current
  int width() const { return outer().w; }   // when maximized
  std::string caption() const { return design_.caption; }
  bool visible() const { return visible_; }

  // The control holding the focus, if any.
  const Control* focused() const { return focus_; }
  bool maximized() const { return design_.window_state == WindowState::Maximized; }
  const MenuBar& menu_bar() const { return menu_; }

 private:
  friend class Application;

  // Geometry on the screen: the whole window, its menu bar row, and the inside where controls
  // stand (within the frame and below the bar).
  Rect outer() const;
  Rect bar() const;
  Rect inside() const override;
  Size screen() const { return screen_; }

  bool unloaded() const override { return unloaded_; }
  void control_changed(Control& control, bool hidden) override;

  // Showing: the menu closed, the controls placed, the focus on the first in tab order.
  void show(Size screen);
  // Unloading: hidden for good; a control still held by a handler raises 364.
  void unload();
  void place_controls(Size screen);

  void take_initial_focus();
  void move_focus(int step);
  void pass_focus_from(Control& hidden);
  // After a handler: when it left nothing focused, the focus goes back to the control it was
  // first taken from by hiding, if that can take it again (Restore All hides every box and then
  // shows them), else to the first in tab order.
  void settle_focus();

  FormInput handle_key(const KeyEvent& key, std::string& clipboard);
  FormInput handle_mouse(const MouseEvent& mouse);
  FormInput handle_paste(const PasteEvent& paste);
  Control* control_at(int x, int y);

  void draw(CellGrid& grid, bool active) const;
  // Only the controls that input changed since the last frame, noting their cells as the
  // grid's damage; false, drawing nothing, when more than they changed.
  bool draw_changed(CellGrid& grid, bool active) const;
  // After a frame: nothing is changed any more.
  void drawn();
  // What input changed: only the focused control (a key or paste it took), else all of it.
  void changed_focused_only();
  void changed_all();
  Cursor cursor() const;

  Size screen_;        // the screen it is laid out on
  FormDesign design_;  // the settings it was loaded with; controls are copied out of it
  std::vector<std::unique_ptr<Control>> controls_;
  MenuBar menu_;
  Control* focus_ = nullptr;
  // The control that held the focus before hiding passed it on, until the focus settles.
  Control* displaced_ = nullptr;
  Control* mouse_capture_ = nullptr;  // the control a press started in, until its release
  bool visible_ = false;
  bool unloaded_ = false;
  bool dirty_ = true;      // changed since the last frame
  bool dirty_all_ = true;  // more than the controls in dirty_controls_ changed
  std::vector<const Control*> dirty_controls_;
};

}  // namespace bootduet::forms
