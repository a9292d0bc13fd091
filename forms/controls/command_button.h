// A command button: one row with its caption centred, or, three rows high and more, a raised box.
// The focused button shows a double frame (or pointers) and a bright caption. Enter or Space
// presses it; so does the mouse, on release: a press shows it pushed while the pointer stays on
// it, and only a release over it clicks.
#pragma once

#include "forms/controls/button_press.h"
#include "forms/controls/widget.h"

namespace bootduet::forms {

class CommandButton final : public Widget {
 public:
  void draw(CellGrid& grid, const WidgetLook& look) const override;
  WidgetInput key(const KeyEvent& key, std::string& clipboard) override;
  WidgetInput mouse(const MouseEvent& mouse) override;
  bool keeps_mouse() const override { return true; }
  bool takes_focus() const override { return true; }
  void place(Rect area) override { area_ = area; }

 private:
  Rect area_;
  ButtonPress press_;
};

}  // namespace bootduet::forms
