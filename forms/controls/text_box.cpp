#include "forms/controls/text_box.h"

namespace bootduet::forms {

TextBox::TextBox(const ControlDesign& design)
    : area_(TextAreaStyle{design.attr, design.frame, design.scroll_bars}) {
  area_.set_text(design.text);
}

void TextBox::draw(CellGrid& grid, const WidgetLook& look) const {
  area_.draw(grid, look.focused);
}

WidgetInput TextBox::key(const KeyEvent& key, std::string& clipboard) {
  return WidgetInput{area_.handle_key(key, clipboard)};
}

WidgetInput TextBox::paste(const PasteEvent& paste) {
  return WidgetInput{area_.handle_paste(paste)};
}

WidgetInput TextBox::mouse(const MouseEvent& mouse) {
  return WidgetInput{area_.handle_mouse(mouse)};
}

void TextBox::place(Rect area) {
  // Placing scrolls the view to the cursor: only a real move or resize does it, so a wheel
  // scroll away from the cursor stays.
  if (area_.outer() != area) {
    area_.place(area);
  }
}

}  // namespace bootduet::forms
