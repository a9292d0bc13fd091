// The modal message box: a text laid out over several lines, a title in its frame and one OK
// button, centred on the screen. Like a form it lays itself out, draws itself and takes the
// input events; the modal loop that gives them to it is Application's, which owns it while open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/controls/button_press.h"
#include "forms/screen/backend.h"
#include "forms/screen/cell_grid.h"
#include "forms/screen/events.h"

namespace bootduet::forms {

class MessageBox {
 public:
  static constexpr int kMaxLineWidth = 60;
  static constexpr Attr kBoxAttr{0, 7};
  static constexpr Attr kButtonAttr{15, 0};

  MessageBox(std::string_view text, std::string_view title, Size screen);

  // Lays the box out again for another screen size.
  void place(Size screen);
  void draw(CellGrid& grid) const;
  // Enter, Esc and Space (without Alt or Ctrl) close it, and so does a left click on OK: a press
  // there shows it pushed while the pointer stays on it, and only a release over it closes the
  // box. Nothing else reaches through it.
  void handle(const Event& event);
  bool closed() const { return closed_; }

  Rect box() const { return box_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string text_;
  std::string title_;
  std::vector<std::string> lines_;
  Rect box_{};
  Rect button_{};
  ButtonPress press_;
  bool closed_ = false;
};

}  // namespace bootduet::forms
