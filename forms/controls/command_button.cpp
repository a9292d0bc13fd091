#include "forms/controls/command_button.h"

#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

constexpr std::uint8_t kBrightWhite = 15;
constexpr std::uint8_t kDarkGrey = 8;

// Black, blue, red, magenta and dark grey: bright white reads on them in every palette.
bool dark_background(std::uint8_t colour) {
  return colour == 0 || colour == 1 || colour == 4 || colour == 5 || colour == 8;
}

}  // namespace

void CommandButton::draw(CellGrid& grid, const WidgetLook& look) const {
  const Rect area = look.area;
  // Held down under the pointer, the button shows pushed: its colours the other way round.
  const Attr attr = press_.pushed() ? Attr{look.attr.bg, look.attr.fg} : look.attr;
  const bool focused = look.focused;
  grid.fill(area, Cell{' ', attr});
  if (area.empty()) {
    return;
  }
  Attr caption_attr = attr;
  if (!look.enabled) {
    caption_attr.fg = kDarkGrey;
  } else if (focused && dark_background(attr.bg)) {
    // Bright white marks the focus only where it reads; on a light button (white on light grey
    // is near invisible) the double frame or the pointers show it alone.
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
  const std::string_view shown = look.caption.substr(0, static_cast<std::size_t>(room));
  const int start = area.x + inset + (room - static_cast<int>(shown.size())) / 2;
  grid.put_text(start, area.y + (area.h - 1) / 2, shown, caption_attr);
}

WidgetInput CommandButton::key(const KeyEvent& key, std::string&) {
  const bool plain = !key.mods.alt && !key.mods.ctrl;
  const bool press = key.key == Key::Enter || (key.key == Key::Char && key.ch == ' ');
  return WidgetInput{InputResult::Ignored, press && plain};
}

WidgetInput CommandButton::mouse(const MouseEvent& mouse) {
  // The form routes a press over the button here, and the drags and release after it.
  return WidgetInput{InputResult::Ignored, press_.take(mouse, area_.contains(mouse.x, mouse.y))};
}

}  // namespace bootduet::forms
