// A form's menu bar: the titles on their row, the drop-down menus, and the keys and mouse
// actions that move through them. It only chooses items; running their handlers is the form's.
#pragma once

#include <string>
#include <vector>

#include "forms/controls/access_key.h"
#include "forms/controls/design.h"
#include "forms/screen/events.h"

namespace bootduet::forms {

// What became of an input event the menu bar was given.
struct MenuResult {
  bool consumed = false;
  std::string chosen;  // the name of the item chosen; the menu has closed by then
};

class MenuBar {
 public:
  // Access letters in blue on the grey bar and in yellow on the black highlight: white on
  // light grey, the PC's own marking, cannot be read in the terminals' palettes (where colour
  // 7 is near white), and these pairs keep a contrast of 3:1 or more in all of them.
  static constexpr Attr kBarAttr{0, 7};
  static constexpr Attr kAccessAttr{1, 7};
  static constexpr Attr kHighlightAttr{7, 0};
  static constexpr Attr kHighlightAccessAttr{14, 0};

  MenuBar() = default;
  explicit MenuBar(const std::vector<MenuDesign>& titles);

  bool empty() const { return titles_.empty(); }
  // Selected (after F10) or with a menu open: keys and clicks belong to the bar.
  bool active() const { return mode_ != Mode::Closed; }
  bool menu_open() const { return mode_ == Mode::Open; }
  void close() {
    mode_ = Mode::Closed;
    held_ = false;
  }

  // F10 from the form: the bar is selected, its first title highlighted.
  void select_bar();
  // Alt+letter from the form: opens the title with that access key, if there is one.
  MenuResult open_by_access_key(unsigned char letter);

  // Only while active; every key is consumed then.
  MenuResult handle_key(const KeyEvent& key);
  // `bar` is the bar's row on the screen. A press on a title opens it even while inactive; a
  // press on an open menu highlights the item under it. With the button held a drag over the
  // items highlights them, and the release over an item chooses it; released anywhere else
  // it chooses nothing.
  MenuResult handle_mouse(const MouseEvent& mouse, Rect bar, int screen_width);

  void draw_bar(CellGrid& grid, Rect bar) const;
  void draw_menu(CellGrid& grid, Rect bar, int screen_width) const;

  // For tests and hit testing: where the open drop-down stands.
  Rect menu_rect(Rect bar, int screen_width) const;
  int highlighted_title() const { return title_; }
  int highlighted_item() const { return item_; }

 private:
  struct Entry {
    std::string name;
    AccessCaption caption;
    bool separator = false;
  };
  struct Title {
    Entry entry;
    std::vector<Entry> items;
  };
  enum class Mode { Closed, Bar, Open };

  // A title takes its caption and a blank either side.
  int title_width(int title) const;
  int title_x(Rect bar, int title) const;
  int title_at(Rect bar, int x, int y) const;
  MenuResult open_title(int title);
  MenuResult choose(int item);
  int step_item(int from, int step) const;
  bool separator_at(int item) const;  // of the open menu
  int first_item(int title) const;

  std::vector<Title> titles_;
  Mode mode_ = Mode::Closed;
  int title_ = 0;
  int item_ = 0;
  bool held_ = false;  // the left button went down on the bar or a menu and is not up yet
};

}  // namespace bootduet::forms
