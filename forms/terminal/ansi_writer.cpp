/*
 * Compares each new frame with the last one and builds the escape sequences and glyphs that turn
 * the old picture into the new. A frame goes row by row and ends with the cursor. Moves and
 * colours are left out when the remembered position or attribute already matches, so that memory
 * must follow exactly what the built bytes do. An unknown value, -1 or an empty optional, forces
 * the next write to state it in full. Frames must reach the terminal whole and in order, as the
 * memory is updated before they are sent.
 */
#include "forms/terminal/ansi_writer.h"

#include <string_view>

#include "forms/terminal/cp437.h"

namespace bootduet::forms {

namespace {

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

// `CSI n X`, leaving out a count of 1 as the terminal assumes it.
std::string relative_move(int n, char direction) {
  std::string s = "\x1b[";
  if (n != 1) append_number(s, n);
  s += direction;
  return s;
}

// Takes zero-based cells, while the terminal counts from 1 with the row first. Parts equal to 1
// are left out where possible: (0,0) gives `CSI H`, (0,1) `CSI 2H` and (2,1) `CSI 2;3H`.
std::string absolute_move(int x, int y) {
  std::string s = "\x1b[";
  if (x != 0 || y != 0) append_number(s, y + 1);
  if (x != 0) {
    s += ';';
    append_number(s, x + 1);
  }
  s += 'H';
  return s;
}

std::string_view shape_bytes(CursorStyle style, CursorShape shape) {
  const bool block = shape == CursorShape::Block;
  switch (style) {
    case CursorStyle::Decscusr:
      return block ? "\x1b[1 q" : "\x1b[3 q";  // blinking, as a PC's
    case CursorStyle::LinuxConsole:
      return block ? "\x1b[?6c" : "\x1b[?2c";
    case CursorStyle::None:
      break;
  }
  return {};
}

}  // namespace

void AnsiWriter::invalidate() {
  valid_ = false;
  sgr_.reset();
  col_ = row_ = -1;
  visible_.reset();
  shape_.reset();
}

// Starts from the absolute form, which works from an unknown position, and replaces it only with
// something strictly shorter. Going from column 10 to 15 in row 2, `CSI 5C` (4 bytes) beats `CSI
// 3;16H` (7 bytes).
void AnsiWriter::move_to(int x, int y, std::string& out) {
  if (x == col_ && y == row_) return;
  std::string best = absolute_move(x, y);
  const auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (row_ == y && col_ >= 0) {
    if (x == 0) consider("\r");
    consider(x > col_ ? relative_move(x - col_, 'C') : relative_move(col_ - x, 'D'));
  } else if (col_ == x && row_ >= 0) {
    consider(y > row_ ? relative_move(y - row_, 'B') : relative_move(row_ - y, 'A'));
  }
  out += best;
  col_ = x;
  row_ = y;
}

void AnsiWriter::set_attr(Attr attr, std::string& out) {
  const bool eight = caps_.colours == ColourDepth::Eight;
  if (eight) attr.bg &= 7;  // no bright backgrounds: the dark twin
  if (sgr_ == attr) return;

  std::string codes;
  const auto add = [&codes](int code) {
    if (!codes.empty()) codes += ';';
    append_number(codes, code);
  };
  const bool fresh = !sgr_.has_value();
  if (fresh) add(0);
  // 0xFF matches no PC colour, so both halves are stated on a fresh start. It would pass for
  // bright, with low bits 7, which is why the eight-colour branch tests `fresh` itself.
  const Attr was = sgr_.value_or(Attr{0xFF, 0xFF});
  const bool bright = attr.fg >= 8;
  if (eight) {
    // Bright text is bold; SGR 0 has just cleared bold on a fresh start.
    if (fresh ? bright : bright != (was.fg >= 8)) add(bright ? 1 : 22);
    if (fresh || (attr.fg & 7) != (was.fg & 7)) add(30 + ansi_colour(attr.fg));
  } else if (attr.fg != was.fg) {
    add((bright ? 90 : 30) + ansi_colour(attr.fg));
  }
  if (attr.bg != was.bg) add((attr.bg >= 8 ? 100 : 40) + ansi_colour(attr.bg));
  out += "\x1b[";
  out += codes;
  out += 'm';
  sgr_ = attr;
}

void AnsiWriter::put_cell(const Cell& cell, std::string& out) {
  set_attr(cell.attr, out);
  if (caps_.utf8) {
    out += cp437_to_utf8(cell.ch);
  } else {
    out += cp437_to_ascii(cell.ch);
  }
  // After the last column the cursor may wait to wrap or stay put, depending on the terminal.
  ++col_;
  if (col_ >= shown_.width()) col_ = -1;
}

void AnsiWriter::write_row(const CellGrid& next, int y, bool all, std::string& out) {
  const int width = next.width();
  const auto changed = [&](int x) { return all || next.at(x, y) != shown_.at(x, y); };
  int x = 0;
  while (x < width) {
    if (!changed(x)) {
      ++x;
      continue;
    }
    move_to(x, y, out);
    put_cell(next.at(x, y), out);
    ++x;
    // Bridge a short gap of unchanged cells by writing them again when that is cheaper than
    // moving over them.
    int following = x;
    while (following < width && !changed(following)) ++following;
    // An unchanged tail needs no bytes at all, and without a gap the next changed cell follows
    // directly.
    if (following == width || following == x) continue;
    std::string rewrite;
    // The trial run of put_cell below alters the colours and column, so both are kept for undoing
    // it.
    const auto saved_sgr = sgr_;
    const int saved_col = col_;
    for (int gx = x; gx < following; ++gx) put_cell(next.at(gx, y), rewrite);
    // Costs are bytes, not cells: one plain letter (1) beats `CSI C` (3), but seven letters (7)
    // lose to `CSI 7C` (4).
    const std::size_t move_cost = relative_move(following - x, 'C').size();
    if (rewrite.size() <= move_cost) {
      out += rewrite;
      x = following;
    } else {
      sgr_ = saved_sgr;
      col_ = saved_col;
    }
  }
}

void AnsiWriter::place_cursor(const Cursor& cursor, std::string& out) {
  const bool visible = cursor.visible && cursor.x >= 0 && cursor.y >= 0 &&
                       cursor.x < shown_.width() && cursor.y < shown_.height();
  if (visible) {
    // A hidden cursor is not moved; a visible one is in place before it is turned on.
    move_to(cursor.x, cursor.y, out);
    if (shape_ != cursor.shape) {
      out += shape_bytes(caps_.cursor_style, cursor.shape);
      shape_ = cursor.shape;
    }
  }
  if (visible_ != visible) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    visible_ = visible;
  }
  // Keeps the position as asked for, even outside the grid, so readers of shown_cursor() must
  // clamp it.
  cursor_ = cursor;
}

std::string AnsiWriter::frame(const CellGrid& next, const Cursor& cursor) {
  std::string out;
  const bool all = !valid_ || next.width() != shown_.width() || next.height() != shown_.height();
  if (all) {
    // put_cell and place_cursor take the screen's size from shown_, so it needs the new size
    // before any row is written.
    shown_ = CellGrid(next.width(), next.height());
    sgr_.reset();  // a repaint states its colours from scratch
    col_ = row_ = -1;
  }
  for (int y = 0; y < next.height(); ++y) write_row(next, y, all, out);
  shown_ = next;
  valid_ = true;
  place_cursor(cursor, out);
  return out;
}

}  // namespace bootduet::forms
