// How a form looks: its colours, frame and caption, menu bar, its controls clipped to its inside,
// and where the hardware cursor goes.
#include "forms/application.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

// The control menu box at the left end of the top frame line and the minimize and maximize
// buttons at its right end, for the forms whose design asks for them.
void draw_window_buttons(CellGrid& grid, Rect o, const FormDesign& design, Attr attr) {
  const auto button = [&](int x, unsigned char symbol) {
    grid.put(x, o.y, Cell{'[', attr});
    grid.put(x + 1, o.y, Cell{symbol, attr});
    grid.put(x + 2, o.y, Cell{']', attr});
  };
  if (design.control_menu) {
    button(o.x + 1, glyph::kControlMenu);
  }
  int right = o.x + o.w - 4;
  if (design.max_button) {
    button(right, glyph::kArrowUp);
    right -= 3;
  }
  if (design.min_button) {
    button(right, glyph::kArrowDown);
  }
}

// Narrows the grid's clip rectangle for as long as it lives, however the drawing ends.
class ClipTo {
 public:
  ClipTo(CellGrid& grid, Rect area) : grid_(grid), saved_(grid.clip()) {
    grid.set_clip(intersect(saved_, area));
  }
  ~ClipTo() { grid_.set_clip(saved_); }
  ClipTo(const ClipTo&) = delete;
  ClipTo& operator=(const ClipTo&) = delete;

 private:
  CellGrid& grid_;
  Rect saved_;
};

}  // namespace

void Form::draw(CellGrid& grid, bool active) const {
  const Rect o = outer();
  const Attr attr = design_.attr;
  grid.fill(o, Cell{' ', attr});
  // A solid frame is the band of blank cells just filled in the form's colours.
  if (design_.frame == FrameStyle::Single) {
    draw_box(grid, o, attr);
  }
  if (design_.frame != FrameStyle::None) {
    draw_frame_title(grid, o, design_.caption, attr);
    draw_window_buttons(grid, o, design_, attr);
  }
  if (!menu_.empty()) {
    menu_.draw_bar(grid, bar());
  }

  // Controls are drawn clipped to the form's inside, whatever their geometry.
  {
    const ClipTo inside_only(grid, inside());
    for (const auto& control : controls_) {
      if (control->visible_) {
        control->draw(grid, active && control.get() == focus_);
      }
    }
  }

  if (active) {
    menu_.draw_menu(grid, bar(), grid.width());
  }
}

Cursor Form::cursor() const {
  if (menu_.active() || focus_ == nullptr || !focus_->area_ || !focus_->visible_) {
    return Cursor{};
  }
  Cursor cursor = focus_->area_->cursor();
  const Rect shown = intersect(intersect(focus_->screen_rect(), inside()),
                               Rect{0, 0, screen().width, screen().height});
  if (!shown.contains(cursor.x, cursor.y)) {
    cursor.visible = false;
  }
  return cursor;
}

}  // namespace bootduet::forms
