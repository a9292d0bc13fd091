// A label: its caption centred on each row, word-wrapped when wider than the label. It never
// takes the focus and answers no input.
#pragma once

#include "forms/controls/widget.h"

namespace bootduet::forms {

class Label final : public Widget {
 public:
  void draw(CellGrid& grid, const WidgetLook& look) const override;
  WidgetInput key(const KeyEvent&, std::string&) override { return {}; }
  WidgetInput mouse(const MouseEvent&) override { return {}; }
  bool takes_focus() const override { return false; }
};

}  // namespace bootduet::forms
