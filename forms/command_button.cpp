#include "forms/command_button.h"

#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

constexpr std::uint8_t kBrightWhite = 15;
constexpr std::uint8_t kDarkGrey = 8;

}  // namespace

void draw_command_button(CellGrid& grid, Rect area, std::string_view caption, Attr attr,
                         bool focused, bool enabled) {
  grid.fill(area, Cell{' ', attr});
  if (area.w <= 0 || area.h <= 0) {
    return;
  }
  Attr caption_attr = attr;
  if (!enabled) {
    caption_attr.fg = kDarkGrey;
  } else if (focused && attr.bg != kBrightWhite) {
    caption_attr.fg = kBrightWhite;
  }

  const bool boxed = area.h >= 3;
  const int inset = boxed ? 1 : 0;
  if (boxed) {
    draw_box(grid, area, attr, focused ? LineStyle::Double : LineStyle::Single);
  } else if (focused && area.w >= 2) {
    grid.put(area.x, area.y, Cell{glyph::kPointerRight, attr});
    grid.put(area.x + area.w - 1, area.y, Cell{glyph::kPointerLeft, attr});
  }

  const int room = area.w - 2 * inset;
  if (room <= 0) {
    return;
  }
  const std::string_view shown = caption.substr(0, static_cast<std::size_t>(room));
  const int start = area.x + inset + (room - static_cast<int>(shown.size())) / 2;
  grid.put_text(start, area.y + (area.h - 1) / 2, shown, caption_attr);
}

}  // namespace bootduet::forms
