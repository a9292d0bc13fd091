#include "forms/controls/menu_bar.h"

#include <algorithm>

#include "forms/screen/box_drawing.h"

namespace bootduet::forms {

namespace {

// One caption on the screen, its access letter in its own colour.
void put_caption(CellGrid& grid, int x, int y, const AccessCaption& caption, Attr attr,
                 Attr access) {
  grid.put_text(x, y, caption.text, attr);
  if (caption.mark) {
    grid.put(x + static_cast<int>(*caption.mark), y,
             Cell{static_cast<unsigned char>(caption.text[*caption.mark]), access});
  }
}

}  // namespace

MenuBar::MenuBar(const std::vector<MenuDesign>& titles) {
  for (const auto& title : titles) {
    Title t{Entry{title.name, parse_access_caption(title.caption), false}, {}};
    for (const auto& item : title.items) {
      const bool separator = item.caption == kSeparatorCaption;
      t.items.push_back(Entry{item.name, parse_access_caption(item.caption), separator});
    }
    titles_.push_back(std::move(t));
  }
}

void MenuBar::select_bar() {
  if (empty()) {
    return;
  }
  mode_ = Mode::Bar;
  title_ = 0;
}

int MenuBar::first_item(int title) const {
  const auto& items = titles_[static_cast<std::size_t>(title)].items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].separator) {
      return static_cast<int>(i);
    }
  }
  return 0;
}

int MenuBar::step_item(int from, int step) const {
  const auto& items = titles_[static_cast<std::size_t>(title_)].items;
  const int n = static_cast<int>(items.size());
  for (int k = 1; k <= n; ++k) {
    const int at = ((from + step * k) % n + n) % n;
    if (!items[static_cast<std::size_t>(at)].separator) {
      return at;
    }
  }
  return from;
}

MenuResult MenuBar::open_title(int title) {
  title_ = title;
  const Title& t = titles_[static_cast<std::size_t>(title)];
  if (t.items.empty()) {
    // A title without items is chosen itself.
    mode_ = Mode::Closed;
    return MenuResult{true, t.entry.name};
  }
  mode_ = Mode::Open;
  item_ = first_item(title);
  return MenuResult{true, {}};
}

MenuResult MenuBar::choose(int item) {
  const auto& entry =
      titles_[static_cast<std::size_t>(title_)].items[static_cast<std::size_t>(item)];
  if (entry.separator) {
    return MenuResult{true, {}};
  }
  mode_ = Mode::Closed;
  return MenuResult{true, entry.name};
}

MenuResult MenuBar::open_by_access_key(unsigned char letter) {
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    if (titles_[i].entry.caption.answers(letter)) {
      return open_title(static_cast<int>(i));
    }
  }
  return MenuResult{};
}

MenuResult MenuBar::handle_key(const KeyEvent& key) {
  if (!active()) {
    return MenuResult{};
  }
  const int count = static_cast<int>(titles_.size());
  const auto neighbour = [&](int step) { return ((title_ + step) % count + count) % count; };
  const bool plain = !key.mods.alt && !key.mods.ctrl;

  switch (key.key) {
    case Key::Escape:
    case Key::F10:
      close();
      return MenuResult{true, {}};
    case Key::Left:
    case Key::Right: {
      const int next = neighbour(key.key == Key::Left ? -1 : 1);
      if (mode_ == Mode::Open && !titles_[static_cast<std::size_t>(next)].items.empty()) {
        return open_title(next);
      }
      title_ = next;
      mode_ = Mode::Bar;
      return MenuResult{true, {}};
    }
    case Key::Up:
    case Key::Down:
      if (mode_ == Mode::Bar) {
        return key.key == Key::Down ? open_title(title_) : MenuResult{true, {}};
      }
      item_ = step_item(item_, key.key == Key::Up ? -1 : 1);
      return MenuResult{true, {}};
    case Key::Enter:
      return mode_ == Mode::Bar ? open_title(title_) : choose(item_);
    case Key::Char: {
      if (key.mods.ctrl) {
        return MenuResult{true, {}};
      }
      if (mode_ == Mode::Open) {
        const auto& items = titles_[static_cast<std::size_t>(title_)].items;
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!items[i].separator && items[i].caption.answers(key.ch)) {
            return choose(static_cast<int>(i));
          }
        }
      }
      // On the bar a letter opens its title; in an open menu only Alt+letter moves to another.
      if (mode_ == Mode::Bar || !plain) {
        const MenuResult opened = open_by_access_key(key.ch);
        if (opened.consumed) {
          return opened;
        }
      }
      return MenuResult{true, {}};
    }
    default:
      return MenuResult{true, {}};
  }
}

int MenuBar::title_width(int title) const {
  return static_cast<int>(titles_[static_cast<std::size_t>(title)].entry.caption.text.size()) + 2;
}

int MenuBar::title_x(Rect bar, int title) const {
  int x = bar.x + 1;
  for (int i = 0; i < title; ++i) {
    x += title_width(i);
  }
  return x;
}

int MenuBar::title_at(Rect bar, int x, int y) const {
  if (y != bar.y || !bar.contains(x, y)) {
    return -1;
  }
  for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
    const int start = title_x(bar, i);
    if (x >= start && x < start + title_width(i)) {
      return i;
    }
  }
  return -1;
}

Rect MenuBar::menu_rect(Rect bar, int screen_width) const {
  if (mode_ != Mode::Open) {
    return Rect{};
  }
  const Title& t = titles_[static_cast<std::size_t>(title_)];
  std::size_t longest = 0;
  for (const auto& item : t.items) {
    longest = std::max(longest, item.caption.text.size());
  }
  const int width = static_cast<int>(longest) + 4;
  const int height = static_cast<int>(t.items.size()) + 2;
  // Pushed left rather than cut off at the right edge of the screen.
  const int x = std::max(0, std::min(title_x(bar, title_), screen_width - width));
  return Rect{x, bar.y + 1, width, height};
}

MenuResult MenuBar::handle_mouse(const MouseEvent& mouse, Rect bar, int screen_width) {
  if (mouse.button != MouseButton::Left && mouse.action == MouseAction::Press) {
    return MenuResult{active(), {}};
  }
  const int title = title_at(bar, mouse.x, mouse.y);
  const Rect menu = menu_rect(bar, screen_width);
  const bool over_items = menu.contains(mouse.x, mouse.y) && mouse.y > menu.y &&
                          mouse.y < menu.y + menu.h - 1 && mouse.x > menu.x &&
                          mouse.x < menu.x + menu.w - 1;
  const int item = mouse.y - menu.y - 1;

  if (mouse.action == MouseAction::Press) {
    held_ = false;
    if (title >= 0) {
      if (mode_ == Mode::Open && title == title_) {
        close();
        return MenuResult{true, {}};
      }
      held_ = true;
      return open_title(title);
    }
    if (!active()) {
      return MenuResult{bar.contains(mouse.x, mouse.y), {}};
    }
    if (menu.contains(mouse.x, mouse.y)) {
      // On an item or the menu's frame: the highlight follows the held button, and only the
      // release chooses.
      held_ = true;
      if (over_items && !separator_at(item)) {
        item_ = item;
      }
      return MenuResult{true, {}};
    }
    close();
    return MenuResult{true, {}};
  }
  if (!active()) {
    return MenuResult{};
  }
  const bool on_item = over_items && !separator_at(item);
  // The button pressed on the bar or the menu and held: dragging to another title opens it,
  // dragging over the items highlights them, and the release chooses the item under it. A
  // release anywhere else chooses nothing and leaves the menu as the press left it.
  if (held_ && mouse.action == MouseAction::Drag && title >= 0 && title != title_) {
    return open_title(title);
  }
  if (held_ && mouse.action == MouseAction::Release) {
    held_ = false;
    if (on_item) {
      return choose(item);
    }
    return MenuResult{true, {}};
  }
  // Moving over an open menu follows the pointer.
  if (on_item) {
    item_ = item;
  }
  return MenuResult{true, {}};
}

bool MenuBar::separator_at(int item) const {
  return titles_[static_cast<std::size_t>(title_)].items[static_cast<std::size_t>(item)].separator;
}

void MenuBar::draw_bar(CellGrid& grid, Rect bar) const {
  grid.fill(bar, Cell{' ', kBarAttr});
  for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
    const auto& caption = titles_[static_cast<std::size_t>(i)].entry.caption;
    const int x = title_x(bar, i);
    const bool lit = active() && i == title_;
    const Attr attr = lit ? kHighlightAttr : kBarAttr;
    // Titles stay within the bar; the form's frame is not drawn over.
    for (int c = 0; c < title_width(i) && x + c < bar.x + bar.w; ++c) {
      grid.put(x + c, bar.y, Cell{' ', attr});
    }
    for (int c = 0; c < static_cast<int>(caption.text.size()) && x + 1 + c < bar.x + bar.w; ++c) {
      const bool marked = caption.mark && static_cast<std::size_t>(c) == *caption.mark;
      const Attr a = marked ? (lit ? kHighlightAccessAttr : kAccessAttr) : attr;
      grid.put(x + 1 + c, bar.y,
               Cell{static_cast<unsigned char>(caption.text[static_cast<std::size_t>(c)]), a});
    }
  }
}

void MenuBar::draw_menu(CellGrid& grid, Rect bar, int screen_width) const {
  if (mode_ != Mode::Open) {
    return;
  }
  const Rect box = menu_rect(bar, screen_width);
  grid.fill(box, Cell{' ', kBarAttr});
  draw_box(grid, box, kBarAttr);
  const auto& items = titles_[static_cast<std::size_t>(title_)].items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int y = box.y + 1 + static_cast<int>(i);
    if (items[i].separator) {
      draw_separator(grid, box.x, y, box.w, kBarAttr);
      continue;
    }
    const bool lit = static_cast<int>(i) == item_;
    if (lit) {
      grid.fill(Rect{box.x + 1, y, box.w - 2, 1}, Cell{' ', kHighlightAttr});
    }
    put_caption(grid, box.x + 2, y, items[i].caption, lit ? kHighlightAttr : kBarAttr,
                lit ? kHighlightAccessAttr : kAccessAttr);
  }
}

}  // namespace bootduet::forms
