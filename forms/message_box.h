// The modal message box: a text laid out over several lines, a title in its frame and one OK
// button, centred on the screen. This is its layout and look; the modal wait is Application's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/button_press.h"
#include "forms/screen/backend.h"
#include "forms/screen/cell_grid.h"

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
  // True when the mouse pressed the OK button: released over it after a press on it. A press
  // shows it pushed while the pointer stays on it.
  bool mouse(const MouseEvent& mouse);

  Rect box() const { return box_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string text_;
  std::string title_;
  std::vector<std::string> lines_;
  Rect box_{};
  Rect button_{};
  ButtonPress press_;
};

}  // namespace bootduet::forms
