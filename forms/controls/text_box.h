// A multi-line text box: the control around a TextArea, which does the editing, scrolling and
// drawing. A press in it keeps the drags and the release that follow, for selecting.
#pragma once

#include "forms/controls/widget.h"

namespace bootduet::forms {

class TextBox final : public Widget {
 public:
  explicit TextBox(const ControlDesign& design);

  void draw(CellGrid& grid, const WidgetLook& look) const override;
  WidgetInput key(const KeyEvent& key, std::string& clipboard) override;
  WidgetInput paste(const PasteEvent& paste) override;
  WidgetInput mouse(const MouseEvent& mouse) override;
  bool keeps_mouse() const override { return true; }
  bool takes_focus() const override { return true; }
  Cursor cursor() const override { return area_.cursor(); }
  void place(Rect area) override;
  TextArea* text_area() override { return &area_; }
  const TextArea* text_area() const override { return &area_; }

 private:
  TextArea area_;
};

}  // namespace bootduet::forms
