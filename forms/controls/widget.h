// One kind of control as its form sees it: how it is drawn and how it takes keys, the mouse and
// the focus. Each kind is a small class behind this one interface; the Control around it keeps
// what every kind shares (name, geometry, caption, visibility, tab settings).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "forms/controls/design.h"
#include "forms/screen/cell_grid.h"
#include "forms/screen/events.h"
#include "forms/textbox/text_area.h"

namespace bootduet::forms {

// What a control made of one input event.
struct WidgetInput {
  InputResult result = InputResult::Ignored;
  bool click = false;  // the control was clicked: its Click handler runs
};

// What drawing takes from the control around the widget.
struct WidgetLook {
  Rect area;  // the control's cells on the screen, before clipping
  std::string_view caption;
  Attr attr;
  bool focused = false;
  bool enabled = true;
};

class Widget {
 public:
  virtual ~Widget() = default;

  virtual void draw(CellGrid& grid, const WidgetLook& look) const = 0;
  // Given only while the control is enabled; keys and pastes only while it has the focus.
  virtual WidgetInput key(const KeyEvent& key, std::string& clipboard) = 0;
  virtual WidgetInput paste(const PasteEvent&) { return {}; }
  // A press or a wheel over the control; for a kind that keeps_mouse(), also the drags and the
  // release after a press that started on it.
  virtual WidgetInput mouse(const MouseEvent& mouse) = 0;
  virtual bool keeps_mouse() const { return false; }
  virtual bool takes_focus() const = 0;
  // Where the hardware cursor stands while the control has the focus.
  virtual Cursor cursor() const { return Cursor{}; }
  // The control's cells on the screen, after a move or a resize.
  virtual void place(Rect) {}
  // The Text of the kinds that hold one; the others show a Caption instead.
  virtual TextArea* text_area() { return nullptr; }
  virtual const TextArea* text_area() const { return nullptr; }
};

// The widget of a control's kind, set up from its design.
std::unique_ptr<Widget> make_widget(const ControlDesign& design);

}  // namespace bootduet::forms
