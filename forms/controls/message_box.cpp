#include "forms/controls/message_box.h"

#include <algorithm>
#include <variant>

#include "forms/controls/word_wrap.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

constexpr std::string_view kButton = "< OK >";
// Frame and one blank column on each side of the text.
constexpr int kSideRoom = 4;
// Frame, a blank row above and below the text, the button row.
constexpr int kExtraRows = 5;

}  // namespace

MessageBox::MessageBox(std::string_view text, std::string_view title, Size screen)
    : text_(text), title_(title) {
  place(screen);
}

void MessageBox::place(Size screen) {
  const int wrap_width = std::max(1, std::min(kMaxLineWidth, screen.width - kSideRoom));
  lines_ = wrap_words(text_, wrap_width);
  int inner = static_cast<int>(kButton.size());
  for (const auto& line : lines_) {
    inner = std::max(inner, static_cast<int>(line.size()));
  }
  inner = std::max(inner, static_cast<int>(title_.size()) + 2);
  const int width = inner + kSideRoom;
  const int height = static_cast<int>(lines_.size()) + kExtraRows;
  box_ = Rect{(screen.width - width) / 2, (screen.height - height) / 2, width, height};
  if (box_.x < 0) box_.x = 0;
  if (box_.y < 0) box_.y = 0;
  const int button_width = static_cast<int>(kButton.size());
  button_ = Rect{box_.x + (width - button_width) / 2, box_.y + height - 2, button_width, 1};
}

void MessageBox::handle(const Event& event) {
  if (const auto* key = std::get_if<KeyEvent>(&event)) {
    const bool closes = key->key == Key::Enter || key->key == Key::Escape ||
                        (key->key == Key::Char && key->ch == ' ');
    closed_ = closes && !key->mods.alt && !key->mods.ctrl;
  } else if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    closed_ = press_.take(*mouse, button_.contains(mouse->x, mouse->y));
  }
}

void MessageBox::draw(CellGrid& grid) const {
  grid.fill(box_, Cell{' ', kBoxAttr});
  draw_box(grid, box_, kBoxAttr);
  draw_frame_title(grid, box_, title_, kBoxAttr);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    grid.put_text(box_.x + 2, box_.y + 2 + static_cast<int>(i), lines_[i], kBoxAttr);
  }
  grid.put_text(button_.x, button_.y, kButton,
                press_.pushed() ? Attr{kButtonAttr.bg, kButtonAttr.fg} : kButtonAttr);
}

}  // namespace bootduet::forms
