// Just enough of a VT/xterm screen to tell when a program's picture is up: it follows text,
// cursor movement, erasing and scrolling, ignores colours, and answers the cursor-position and
// device-attribute queries a full-screen program may send at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bootduet::pty {

class ScreenModel {
 public:
  ScreenModel(int columns, int rows);

  // Takes terminal output; returns the replies a terminal would send back (may be empty).
  std::string feed(std::string_view bytes);

  // A terminal keeps what fits of its picture when its window changes size.
  void resize(int columns, int rows);

  // One row as text; a non-ASCII glyph reads as '?'.
  std::string row(int y) const;
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool contains(std::string_view text) const;

 private:
  enum class State { Ground, Escape, Csi, Osc, OscEscape, Charset };

  void put(char ch);
  void line_feed();
  void reverse_line_feed();
  void scroll_up(int top, int bottom, int count);
  void scroll_down(int top, int bottom, int count);
  void erase(int y, int from, int to);
  std::string csi(char final);
  int param(std::size_t index, int fallback) const;
  void clamp_cursor();

  int columns_;
  int rows_;
  std::vector<std::string> cells_;
  int x_ = 0;
  int y_ = 0;
  int saved_x_ = 0;
  int saved_y_ = 0;
  int top_ = 0;
  int bottom_;
  bool wrap_pending_ = false;
  char last_ = ' ';
  State state_ = State::Ground;
  std::string params_;
  int utf8_left_ = 0;
};

}  // namespace bootduet::pty
