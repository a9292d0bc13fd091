// A command button: one row with its caption centred, or, three rows high and more, a raised box.
// The focused button shows a double frame (or pointers) and a bright caption. Enter, Space or a
// click presses it.
#pragma once

#include "forms/widget.h"

namespace bootduet::forms {

class CommandButton final : public Widget {
 public:
  void draw(CellGrid& grid, const WidgetLook& look) const override;
  WidgetInput key(const KeyEvent& key, std::string& clipboard) override;
  WidgetInput mouse(const MouseEvent& mouse) override;
  bool takes_focus() const override { return true; }
};

}  // namespace bootduet::forms
