/*
 * Keeps the text a terminal would show, one char per cell, by interpreting the bytes a program
 * writes. feed is a state machine whose state outlasts the call, so a sequence split between two
 * chunks is still understood. It prints through put and hands each finished control sequence to
 * csi, whose answers to queries it collects and returns to the caller. Cells are indexed
 * unchecked, so the cursor has to stay inside the grid.
 */
#include "tests/faults/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace bootduet::pty {

ScreenModel::ScreenModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(rows, std::string(columns, ' ')), bottom_(rows - 1) {}

// Text is cropped or padded at the right and bottom, never rewrapped. The scroll margins go back
// to the full height, since the old ones may lie outside the new grid.
void ScreenModel::resize(int columns, int rows) {
  std::vector<std::string> cells(rows, std::string(columns, ' '));
  for (int y = 0; y < std::min(rows, rows_); ++y) {
    cells[y] = cells_[y].substr(0, static_cast<std::size_t>(std::min(columns, columns_)));
    cells[y].resize(static_cast<std::size_t>(columns), ' ');
  }
  cells_ = std::move(cells);
  columns_ = columns;
  rows_ = rows;
  top_ = 0;
  bottom_ = rows - 1;
  clamp_cursor();
}

bool ScreenModel::contains(std::string_view text) const {
  return std::any_of(cells_.begin(), cells_.end(),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

std::string ScreenModel::row(int y) const {
  return y >= 0 && y < rows_ ? cells_[y] : std::string();
}

// Needs at least one column and one row, as std::clamp is undefined when its upper bound is below
// its lower one. A moved cursor also forgets a pending wrap.
void ScreenModel::clamp_cursor() {
  x_ = std::clamp(x_, 0, columns_ - 1);
  y_ = std::clamp(y_, 0, rows_ - 1);
  wrap_pending_ = false;
}

// The wrap is put off until the next character: in 80 columns the 80th leaves x_ at 79 and sets
// the flag. Wrapping at once would scroll the screen whenever the bottom right cell is filled.
void ScreenModel::put(char ch) {
  if (wrap_pending_) {
    x_ = 0;
    line_feed();
    wrap_pending_ = false;
  }
  cells_[y_][x_] = ch;
  last_ = ch;
  if (x_ == columns_ - 1) {
    wrap_pending_ = true;
  } else {
    ++x_;
  }
}

// Scrolls only from the bottom margin itself. Below the margin the cursor steps down and stops at
// the last row, so rows outside the region never scroll.
void ScreenModel::line_feed() {
  if (y_ == bottom_) {
    scroll_up(top_, bottom_, 1);
  } else if (y_ < rows_ - 1) {
    ++y_;
  }
}

void ScreenModel::reverse_line_feed() {
  if (y_ == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (y_ > 0) {
    --y_;
  }
}

// Removing a row first shifts the later ones up, so inserting at bottom puts the blank just after
// the region's old last row. With top 0 and bottom 2, rows A B C D become B C blank D.
void ScreenModel::scroll_up(int top, int bottom, int count) {
  for (int i = 0; i < count; ++i) {
    cells_.erase(cells_.begin() + top);
    cells_.insert(cells_.begin() + bottom, std::string(columns_, ' '));
  }
}

void ScreenModel::scroll_down(int top, int bottom, int count) {
  for (int i = 0; i < count; ++i) {
    cells_.erase(cells_.begin() + bottom);
    cells_.insert(cells_.begin() + top, std::string(columns_, ' '));
  }
}

// The range is half open, from up to but not including to, and is cut to the row, so callers may
// pass an end past the right edge.
void ScreenModel::erase(int y, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, columns_);
  for (int x = from; x < to; ++x) cells_[y][x] = ' ';
}

// Parameters count from 0 and are split at semicolons, after skipping a leading private marker:
// "?1049" gives 1049 for index 0. A missing or empty field gives the fallback.
int ScreenModel::param(std::size_t index, int fallback) const {
  std::size_t start = 0;
  std::string_view all = params_;
  if (!all.empty() && (all[0] == '?' || all[0] == '>' || all[0] == '=')) start = 1;
  for (std::size_t i = 0; i < index; ++i) {
    start = all.find(';', start);
    if (start == std::string_view::npos) return fallback;
    ++start;
  }
  std::size_t end = all.find(';', start);
  std::string field(all.substr(start, end == std::string_view::npos ? end : end - start));
  if (field.empty()) return fallback;
  int value = std::atoi(field.c_str());
  // An explicit 0 counts as the default where that is positive, so "0" moves the cursor by 1; with
  // fallback 0, as for J and K, it stays 0.
  return value == 0 && fallback > 0 ? fallback : value;
}

std::string ScreenModel::csi(char final) {
  const bool priv = !params_.empty() && params_[0] == '?';
  const bool secondary = !params_.empty() && params_[0] == '>';
  switch (final) {
    case 'H':
    case 'f':
      // Positions arrive counted from 1 and are kept from 0: "5;10" becomes y_ 4 and x_ 9.
      y_ = param(0, 1) - 1;
      x_ = param(1, 1) - 1;
      clamp_cursor();
      break;
    case 'A':
      y_ -= param(0, 1);
      clamp_cursor();
      break;
    case 'B':
      y_ += param(0, 1);
      clamp_cursor();
      break;
    case 'C':
      x_ += param(0, 1);
      clamp_cursor();
      break;
    case 'D':
      x_ -= param(0, 1);
      clamp_cursor();
      break;
    case 'G':
      x_ = param(0, 1) - 1;
      clamp_cursor();
      break;
    case 'd':
      y_ = param(0, 1) - 1;
      clamp_cursor();
      break;
    case 'J': {
      const int mode = param(0, 0);
      if (mode == 0) {
        erase(y_, x_, columns_);
        for (int y = y_ + 1; y < rows_; ++y) erase(y, 0, columns_);
      } else if (mode == 1) {
        for (int y = 0; y < y_; ++y) erase(y, 0, columns_);
        erase(y_, 0, x_ + 1);
      } else {
        for (int y = 0; y < rows_; ++y) erase(y, 0, columns_);
      }
      break;
    }
    case 'K': {
      const int mode = param(0, 0);
      if (mode == 0) erase(y_, x_, columns_);
      if (mode == 1) erase(y_, 0, x_ + 1);
      if (mode == 2) erase(y_, 0, columns_);
      break;
    }
    case 'X':
      erase(y_, x_, x_ + param(0, 1));
      break;
    case '@': {
      std::string& r = cells_[y_];
      // Limited to the cells from the cursor to the edge: at x_ 78 of 80, a count of 5 inserts 2
      // blanks. The resize then drops what was pushed off the right.
      const int n = std::min(param(0, 1), columns_ - x_);
      r.insert(static_cast<std::size_t>(x_), static_cast<std::size_t>(n), ' ');
      r.resize(static_cast<std::size_t>(columns_));
      break;
    }
    case 'P': {
      std::string& r = cells_[y_];
      const int n = std::min(param(0, 1), columns_ - x_);
      r.erase(static_cast<std::size_t>(x_), static_cast<std::size_t>(n));
      r.resize(static_cast<std::size_t>(columns_), ' ');
      break;
    }
    case 'L':
      // The cursor's row serves as the top of the scroll, so rows above it stay; outside the
      // margins the command does nothing.
      if (y_ >= top_ && y_ <= bottom_) scroll_down(y_, bottom_, param(0, 1));
      break;
    case 'M':
      if (y_ >= top_ && y_ <= bottom_) scroll_up(y_, bottom_, param(0, 1));
      break;
    case 'S':
      scroll_up(top_, bottom_, param(0, 1));
      break;
    case 'T':
      scroll_down(top_, bottom_, param(0, 1));
      break;
    case 'b':
      for (int i = param(0, 1); i > 0; --i) put(last_);
      break;
    case 'r':
      top_ = std::clamp(param(0, 1) - 1, 0, rows_ - 1);
      // The lower margin is never above the upper one, which the scrolling relies on. "3;10" gives
      // rows 2 to 9, and no parameters give the whole screen.
      bottom_ = std::clamp(param(1, rows_) - 1, top_, rows_ - 1);
      x_ = 0;
      y_ = 0;
      break;
    case 'h':
    case 'l':
      // The alternate screen starts blank.
      if (priv && (param(0, 0) == 1049 || param(0, 0) == 47 || param(0, 0) == 1047)) {
        // Leaving blanks the cells too: there is a single grid, so the main screen's text does not
        // come back.
        for (int y = 0; y < rows_; ++y) erase(y, 0, columns_);
      }
      break;
    case 'n':
      if (!priv && param(0, 0) == 6) {
        // The cursor report counts from 1, like the positions the program sends.
        return "\x1b[" + std::to_string(y_ + 1) + ";" + std::to_string(x_ + 1) + "R";
      }
      break;
    case 'c':
      if (secondary) return "\x1b[>41;370;0c";
      if (!priv) return "\x1b[?62;22c";
      break;
    default:
      break;  // colours, modes and the rest do not move text
  }
  return {};
}

std::string ScreenModel::feed(std::string_view bytes) {
  std::string replies;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Ground:
        // A multi-byte character becomes one '?' when its last byte arrives: E2 94 8C sets two
        // bytes to come, and the second of them prints.
        if (utf8_left_ > 0 && (byte & 0xC0) == 0x80) {
          if (--utf8_left_ == 0) put('?');
          continue;
        }
        // Any other byte abandons an unfinished character, which then prints nothing.
        utf8_left_ = 0;
        if (byte == 0x1b) {
          state_ = State::Escape;
        } else if (byte == '\r') {
          x_ = 0;
          wrap_pending_ = false;
        } else if (byte == '\n' || byte == '\v' || byte == '\f') {
          line_feed();
          wrap_pending_ = false;
        } else if (byte == '\b') {
          if (x_ > 0) --x_;
          wrap_pending_ = false;
        } else if (byte == '\t') {
          // Tab stops are every 8 columns: from x_ 3 to 8, from 8 to 16, and no further than the
          // last column.
          x_ = std::min(columns_ - 1, (x_ / 8 + 1) * 8);
        } else if (byte >= 0xC0 && byte < 0xF8) {
          utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        } else if (byte >= 0x20 && byte < 0x7f) {
          put(ch);
        }
        break;
      case State::Escape:
        state_ = State::Ground;
        if (ch == '[') {
          state_ = State::Csi;
          params_.clear();
        } else if (ch == ']' || ch == 'P' || ch == '_' || ch == '^') {
          // These strings carry no screen text, so they are skipped up to their terminator, BEL or
          // ESC backslash.
          state_ = State::Osc;
        } else if (ch == '(' || ch == ')' || ch == '*' || ch == '+' || ch == '#') {
          state_ = State::Charset;
        } else if (ch == '7') {
          saved_x_ = x_;
          saved_y_ = y_;
        } else if (ch == '8') {
          x_ = saved_x_;
          y_ = saved_y_;
          clamp_cursor();
        } else if (ch == 'M') {
          reverse_line_feed();
        } else if (ch == 'D') {
          line_feed();
        } else if (ch == 'E') {
          x_ = 0;
          line_feed();
        } else if (ch == 'c') {
          *this = ScreenModel(columns_, rows_);
        }
        break;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7e) {
          replies += csi(ch);
          state_ = State::Ground;
        } else {
          // Everything before the final byte is collected, private markers included, for csi and
          // param to pick apart.
          params_ += ch;
        }
        break;
      case State::Osc:
        if (byte == 0x07) state_ = State::Ground;
        if (byte == 0x1b) state_ = State::OscEscape;
        break;
      case State::OscEscape:
        // An ESC not followed by a backslash does not end the string.
        state_ = ch == '\\' ? State::Ground : State::Osc;
        break;
      case State::Charset:
        // The byte naming the character set is swallowed, or it would be printed as text.
        state_ = State::Ground;
        break;
    }
  }
  return replies;
}

}  // namespace bootduet::pty
