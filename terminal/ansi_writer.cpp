#include "terminal/ansi_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/pc_palette.h"

namespace bootduet::terminal {

namespace {

// Rewriting more cells than this to move the cursor over them never beats a CUF.
constexpr int kLongestRewrite = 8;
// Fewer changed rows than this cannot pay for a scroll region.
constexpr int kFewestScrolledRows = 3;
constexpr int kLongestScroll = 3;
// What a row shows after a scroll exposed it on a terminal that erases to its own default
// colours: equal to no cell of a grid, so it is always painted.
constexpr forms::Cell kUnknownCell{0, forms::Attr{0xFF, 0xFF}};

void append_number(std::string& out, int n) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Black, blue, red and magenta: the dark backgrounds of eight colours, on which dark text
// cannot be read in any common palette.
bool dark_on_eight(int colour) {
  const int c = colour & 7;
  return c == 0 || c == 1 || c == 4 || c == 5;
}

int digit_count(int n) {
  int count = 1;
  for (; n >= 10; n /= 10) ++count;
  return count;
}

// `CSI n X`, leaving out a count of 1 as the terminal assumes it.
std::string csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) append_number(s, n);
  s += final;
  return s;
}

// The size of csi(n, final), without making it: the writer weighs many a sequence it never
// sends.
std::size_t csi_size(int n, char /*final*/) {
  return 3 + (n != 1 ? static_cast<std::size_t>(digit_count(n)) : 0);
}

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

std::string_view shape_bytes(CursorStyle style, forms::CursorShape shape) {
  const bool block = shape == forms::CursorShape::Block;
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

int equal_cells(const forms::Cell* a, const forms::Cell* b, int width) {
  int n = 0;
  for (int x = 0; x < width; ++x) n += a[x] == b[x];
  return n;
}

// Whether REP may repeat the glyph a byte is sent as. Only a printable ASCII character: tmux
// (3.3a) repeats nothing else, GNU screen has no REP at all, and ncurses draws with the same
// rule. The other sequences the writer picks are drawn alike by xterm, VTE, tmux, screen,
// libvterm and the Linux console whenever the entry claims them: ECH and EL (erasing in the
// current background only where the entry says bce), CSR homing the cursor (never relied on:
// a move follows), LF and RI scrolling inside it, SU and SD only where the entry names them,
// and CUP, CUU, CUD, CUF, CUB, CR, BS and LF as moves that stay off the margins. After the last
// column a terminal may or may not wait to wrap, so the column counts as unknown there.
bool repeatable(unsigned char ch, bool utf8) {
  if (!utf8) return true;  // the stand-ins are all printable ASCII
  const std::string_view sent = cp437_to_utf8(ch);
  return sent.size() == 1 && sent[0] >= 0x20 && sent[0] < 0x7F;
}

}  // namespace

forms::Attr eight_colour_attr(forms::Attr attr) {
  if (attr.bg >= 8) {
    attr.bg &= 7;
    if (dark_on_eight(attr.bg) && dark_on_eight(attr.fg)) attr.fg = 15;
  }
  return attr;
}

void AnsiWriter::invalidate() {
  valid_ = false;
  sgr_.reset();
  col_ = row_ = -1;
  visible_.reset();
  shape_.reset();
}

std::string AnsiWriter::rewrite(int from, int to, const forms::Cell* row) {
  std::string bytes;
  const int saved_col = col_;
  for (int x = from; x < to; ++x) put_cell(row[x], bytes);
  col_ = saved_col;
  return bytes;
}

// From column `from` (-1: unknown) to `to` on the row the cursor is on; `row` is that row's
// cells as the frame wants them, for moving by writing them again (null: not on offer).
AnsiWriter::Move AnsiWriter::horizontal(int from, int to, const forms::Cell* row) {
  if (from == to) return {{}, sgr_};
  Move best{"\r", sgr_};
  if (to != 0) best.bytes += csi(to, 'C');
  const auto consider = [&best](std::string bytes, std::optional<forms::Attr> sgr) {
    if (bytes.size() < best.bytes.size()) best = Move{std::move(bytes), sgr};
  };
  if (from > to) {
    consider(csi(from - to, 'D'), sgr_);
    if (from - to < 4) consider(std::string(static_cast<std::size_t>(from - to), '\b'), sgr_);
  } else if (from >= 0) {
    consider(csi(to - from, 'C'), sgr_);
    if (row != nullptr && to - from <= kLongestRewrite) {
      const std::optional<forms::Attr> saved = sgr_;
      std::string bytes = rewrite(from, to, row);
      const std::optional<forms::Attr> after = sgr_;
      sgr_ = saved;
      consider(std::move(bytes), after);
    }
  }
  return best;
}

void AnsiWriter::move_to(int x, int y, const forms::Cell* row, std::string& out) {
  if (x == col_ && y == row_) return;
  Move best{absolute_move(x, y), sgr_};
  if (row_ >= 0) {
    // Down by line feeds (output processing is off, so LF keeps the column) or CUD, up by
    // CUU; then along the row. A line feed never reaches the bottom margin here.
    std::string vertical;
    if (y > row_) {
      vertical =
          y - row_ < 4 ? std::string(static_cast<std::size_t>(y - row_), '\n') : csi(y - row_, 'B');
    } else if (y < row_) {
      vertical = csi(row_ - y, 'A');
    }
    Move along = horizontal(col_, x, row);
    if (vertical.size() + along.bytes.size() < best.bytes.size()) {
      best = Move{vertical + along.bytes, along.sgr};
    }
  }
  out += best.bytes;
  sgr_ = best.sgr;
  col_ = x;
  row_ = y;
}

// A screen without colours shows a cell on a light background in reverse video and bright text in
// bold, as a PC's monochrome adapter did, so the menu bar, its access letters, the chosen item
// and a text box's selection stay apart. Underline stands in for what the entry lacks.
void AnsiWriter::set_mono_attr(forms::Attr attr, std::string& out) {
  const TerminfoFeatures& seq = caps_.sequences;
  const bool light_background = attr.bg == 7 || attr.bg >= 9;
  // Bright text, or text in a colour of its own on a light background (the access letters,
  // blue on grey), stands out.
  const bool bright_text =
      attr.fg >= 8 || (light_background && attr.fg != 0 && attr.fg != 7 && attr.fg != attr.bg);
  const bool reverse = light_background && seq.reverse;
  const bool bold = bright_text && seq.bold;
  const bool underline =
      seq.underline && ((light_background && !seq.reverse) || (bright_text && !seq.bold));
  // The terminal's state is kept as the rendition, coded outside the PC colours, so that cells
  // that look alike send nothing between them.
  const forms::Attr look{static_cast<std::uint8_t>(reverse | bold << 1 | underline << 2), 0xFE};
  if (sgr_ == look) return;
  out += "\x1b[0";
  if (reverse) out += ";7";
  if (bold) out += ";1";
  if (underline) out += ";4";
  out += 'm';
  sgr_ = look;
}

void AnsiWriter::set_attr(forms::Attr attr, std::string& out) {
  if (caps_.colours == ColourDepth::None) {
    set_mono_attr(attr, out);
    return;
  }
  const bool eight = caps_.colours == ColourDepth::Eight;
  if (eight) attr = eight_colour_attr(attr);
  if (sgr_ == attr) return;

  std::string codes;
  const auto add = [&codes](int code) {
    if (!codes.empty()) codes += ';';
    append_number(codes, code);
  };
  const bool fresh = !sgr_.has_value();
  if (fresh) add(0);
  const forms::Attr was = sgr_.value_or(forms::Attr{0xFF, 0xFF});
  const bool bright = attr.fg >= 8;
  // 256 or direct colours: the PC colour as a VGA card shows it, whatever the terminal's own
  // 16 colours are.
  const auto add_vga = [&](int first, int colour) {
    add(first);
    if (caps_.colours == ColourDepth::Direct) {
      const Rgb c = kVgaColours[colour & 15];
      add(2);
      add(c.r);
      add(c.g);
      add(c.b);
    } else {
      add(5);
      add(kVga256[colour & 15]);
    }
  };
  const bool vga = caps_.colours >= ColourDepth::Indexed256;
  if (eight) {
    // Bright text is bold; SGR 0 has just cleared bold on a fresh start.
    if (fresh ? bright : bright != (was.fg >= 8)) add(bright ? 1 : 22);
    if (fresh || (attr.fg & 7) != (was.fg & 7)) add(30 + ansi_colour(attr.fg));
  } else if (attr.fg != was.fg) {
    if (vga) {
      add_vga(38, attr.fg);
    } else {
      add((bright ? 90 : 30) + ansi_colour(attr.fg));
    }
  }
  if (attr.bg != was.bg) {
    if (vga) {
      add_vga(48, attr.bg);
    } else {
      add((attr.bg >= 8 ? 100 : 40) + ansi_colour(attr.bg));
    }
  }
  out += "\x1b[";
  out += codes;
  out += 'm';
  sgr_ = attr;
}

void AnsiWriter::put_cell(const forms::Cell& cell, std::string& out) {
  // Most cells of a frame have the colours of the one before; from 16 colours up they are kept
  // as they are (fewer map them first).
  if (caps_.colours < ColourDepth::Sixteen || sgr_ != cell.attr) set_attr(cell.attr, out);
  if (caps_.utf8) {
    const std::string_view glyph = cp437_to_utf8(cell.ch);
    if (glyph.size() == 1) {
      out += glyph[0];
    } else {
      out += glyph;
    }
  } else {
    out += cp437_to_ascii(cell.ch);
  }
  // After the last column the cursor may wait to wrap or stay put, depending on the terminal.
  ++col_;
  if (col_ >= shown_.width()) col_ = -1;
}

// Writes the run of equal cells that starts at the changed cell `x`, where the cursor is, by
// the cheapest of: the glyphs themselves, one glyph repeated (REP), or erasing (ECH, or EL
// for a run to the row's end) where erased cells take the background colour. Gives the
// column after the cells it covered.
int AnsiWriter::write_run(const forms::Cell* want, const forms::Cell* have, int x, int width,
                          bool all, std::string& out) {
  const auto changed = [&](int at) { return all || want[at] != have[at]; };
  const forms::Cell cell = want[x];
  int run_end = x + 1;
  while (run_end < width && want[run_end] == cell) ++run_end;
  int needed = run_end;  // past the run's last changed cell: cells after it need no writing
  while (needed > x + 1 && !changed(needed - 1)) --needed;
  const int n = needed - x;
  if (n == 1) {
    // A lone cell: its glyph is the cheapest, as REP needs two cells and erasing one blank
    // takes three bytes against one.
    put_cell(cell, out);
    return needed;
  }

  set_attr(cell.attr, out);
  const std::size_t glyph_size = caps_.utf8 ? cp437_to_utf8(cell.ch).size() : 1;
  const TerminfoFeatures& seq = caps_.sequences;

  enum class Way { Glyphs, Repeat, EraseChars, EraseLine } way = Way::Glyphs;
  std::size_t cost = glyph_size * static_cast<std::size_t>(n);
  if (seq.rep && n >= 2 && repeatable(cell.ch, caps_.utf8) &&
      glyph_size + csi_size(n - 1, 'b') < cost) {
    way = Way::Repeat;
    cost = glyph_size + csi_size(n - 1, 'b');
  }
  if (cell.ch == ' ' && seq.bce) {
    // Erasing leaves the cursor where it is: the next change in the row pays for moving on.
    int next_change = needed;
    while (next_change < width && !changed(next_change)) ++next_change;
    if (run_end == width && 3 < cost) {
      way = Way::EraseLine;
      cost = 3;
    }
    if (seq.ech) {
      std::size_t ech = csi_size(n, 'X');
      if (next_change < width) {
        ech += csi_size(next_change - x, 'C');
        if (next_change > needed) ech -= std::min(ech, csi_size(next_change - needed, 'C'));
      }
      if (ech < cost) way = Way::EraseChars;
    }
  }

  switch (way) {
    case Way::Glyphs:
      for (int i = 0; i < n; ++i) put_cell(cell, out);
      break;
    case Way::Repeat:
      put_cell(cell, out);
      out += csi(n - 1, 'b');
      col_ = needed < width ? needed : -1;
      break;
    case Way::EraseChars:
      out += csi(n, 'X');
      break;
    case Way::EraseLine:
      out += "\x1b[K";
      return width;
  }
  return needed;
}

void AnsiWriter::write_row(const forms::CellGrid& next, int y, bool all, std::string& out) {
  const int width = next.width();
  const forms::Cell* want = next.row(y);
  const forms::Cell* have = shown_.row(y);
  int x = all ? 0 : compare_.x;
  const int end = all ? width : compare_.x + compare_.w;
  while (x < end) {
    if (!all && want[x] == have[x]) {
      ++x;
      continue;
    }
    move_to(x, y, want, out);
    if (x + 1 == width || want[x + 1] != want[x]) {
      put_cell(want[x], out);  // a run of one, as write_run would write it
      ++x;
      continue;
    }
    x = write_run(want, have, x, width, all, out);
  }
}

void AnsiWriter::find_changed_rows(const forms::CellGrid& next, forms::Rect area) {
  compare_ = intersect(area, forms::Rect{0, 0, next.width(), next.height()});
  changed_rows_.clear();
  const auto bytes = static_cast<std::size_t>(std::max(0, compare_.w)) * sizeof(forms::Cell);
  for (int y = compare_.y; y < compare_.y + compare_.h; ++y) {
    if (std::memcmp(next.row(y) + compare_.x, shown_.row(y) + compare_.x, bytes) != 0) {
      changed_rows_.push_back(y);
    }
  }
}

void AnsiWriter::write_changed_rows(const forms::CellGrid& next, std::string& out) {
  for (const int y : changed_rows_) {
    write_row(next, y, false, out);
    std::copy(next.row(y) + compare_.x, next.row(y) + compare_.x + compare_.w,
              shown_.row(y) + compare_.x);
  }
}

// The columns where `next` differs from what is shown, over the changed rows: a scroll that
// moved nothing there cannot help.
AnsiWriter::Span AnsiWriter::changed_columns(const forms::CellGrid& next) const {
  Span span{compare_.x + compare_.w, compare_.x};
  for (const int y : changed_rows_) {
    const forms::Cell* want = next.row(y);
    const forms::Cell* have = shown_.row(y);
    int left = compare_.x;
    while (left < span.left && want[left] == have[left]) ++left;
    int right = compare_.x + compare_.w;
    while (right > span.right && want[right - 1] == have[right - 1]) --right;
    span.left = std::min(span.left, left);
    span.right = std::max(span.right, right);
  }
  return span;
}

// What writing `want` over `have` would roughly cost in bytes: each changed run by its glyphs,
// a repeat or an erase, and a cursor move before it. Close enough to tell a scroll that pays
// from one that does not without writing the rows twice.
long AnsiWriter::row_cost(const forms::Cell* want, const forms::Cell* have, int width) const {
  const TerminfoFeatures& seq = caps_.sequences;
  long cost = 0;
  int x = 0;
  int last = 0;  // where the previous run ended
  while (x < width) {
    if (want[x] == have[x]) {
      ++x;
      continue;
    }
    const int gap = x - last;
    cost += gap == 0 ? 0 : gap <= kLongestRewrite ? gap : 4;
    int end = x + 1;
    while (end < width && want[end] == want[x] && want[end] != have[end]) ++end;
    const long n = end - x;
    long run = n;
    if (seq.rep && n >= 2 && repeatable(want[x].ch, caps_.utf8))
      run = std::min<long>(run, 1 + static_cast<long>(csi_size(n - 1, 'b')));
    if (want[x].ch == ' ' && seq.bce && (seq.ech || end == width)) run = std::min<long>(run, 4);
    cost += run;
    x = last = end;
  }
  return cost;
}

// A block of rows whose content now stands some rows higher or lower, as when a box scrolls:
// rows that match their old neighbour better than their old selves. Only distances at which
// some changed row shows an old one exactly, within the changed columns, are counted cell by
// cell, and then only over the changed rows; a scroll is taken when it and the repair of what
// still differs cost less than writing those rows.
std::optional<AnsiWriter::Scroll> AnsiWriter::find_scroll(const forms::CellGrid& next) {
  const int width = next.width();
  const int height = next.height();
  if (changed_rows_.size() < static_cast<std::size_t>(kFewestScrolledRows)) return std::nullopt;
  const Span span = changed_columns(next);
  const auto span_bytes = static_cast<std::size_t>(span.right - span.left) * sizeof(forms::Cell);
  const auto shows_old_row = [&](int y, int from) {
    return from >= 0 && from < height &&
           std::memcmp(next.row(y) + span.left, shown_.row(from) + span.left, span_bytes) == 0;
  };

  std::optional<Scroll> best;
  long best_saving = 0;
  unshifted_.clear();  // per changed row, how many of its cells are right already
  for (int distance = 1; distance <= kLongestScroll; ++distance) {
    for (const int by : {distance, -distance}) {
      const bool anchored = std::any_of(changed_rows_.begin(), changed_rows_.end(),
                                        [&](int y) { return shows_old_row(y, y + by); });
      if (!anchored) continue;
      if (unshifted_.empty()) {
        for (const int y : changed_rows_) {
          unshifted_.push_back(equal_cells(next.row(y), shown_.row(y), width));
        }
      }
      const auto gains = [&](std::size_t i) {
        const int y = changed_rows_[i];
        const int from = y + by;
        return from >= 0 && from < height &&
               equal_cells(next.row(y), shown_.row(from), width) > unshifted_[i];
      };
      // Runs of consecutive changed rows y that show old row y + by better than old row y.
      std::size_t i = 0;
      while (i < changed_rows_.size()) {
        const int start = changed_rows_[i];
        if (!gains(i)) {
          ++i;
          continue;
        }
        int end = start + 1;
        ++i;
        while (i < changed_rows_.size() && changed_rows_[i] == end && gains(i)) ++end, ++i;
        if (end - start < kFewestScrolledRows) continue;
        const Scroll s = by > 0 ? Scroll{start, end - 1 + by, by} : Scroll{start + by, end - 1, by};
        const long saving = scroll_saving(s, next);
        if (saving > best_saving) {
          best_saving = saving;
          best = s;
        }
      }
    }
  }
  return best;
}

// How many bytes scrolling `s` saves over writing its rows as they are: negative when the
// repair of the rows it disturbs costs more.
long AnsiWriter::scroll_saving(const Scroll& s, const forms::CellGrid& next) {
  const int width = next.width();
  const int n = std::abs(s.by);
  const int exposed = s.by > 0 ? s.bottom - n + 1 : s.top;
  // As scroll() leaves them: blank in the colours set for them where the terminal has bce.
  const forms::Cell blank =
      caps_.sequences.bce ? forms::Cell{' ', next.row(exposed)[0].attr} : kUnknownCell;
  blank_row_.assign(static_cast<std::size_t>(width), blank);
  long plain = 0;
  // The region, the scroll, the reset and a cursor move from where they leave it unknown.
  long scrolled = 16 + 2 * static_cast<long>(digit_count(s.bottom + 1));
  for (int y = s.top; y <= s.bottom; ++y) {
    const forms::Cell* want = next.row(y);
    plain += row_cost(want, shown_.row(y), width);
    const bool uncovered = y >= exposed && y < exposed + n;
    scrolled += row_cost(want, uncovered ? blank_row_.data() : shown_.row(y + s.by), width);
  }
  return plain - scrolled;
}

void AnsiWriter::scroll(const Scroll& s, const forms::CellGrid& next, std::string& out) {
  const int n = std::abs(s.by);
  const int exposed = s.by > 0 ? s.bottom - n + 1 : s.top;
  // Erased lines take the current background where the terminal has bce: that of the cells
  // they will show.
  if (caps_.sequences.bce) set_attr(next.row(exposed)[0].attr, out);
  out += "\x1b[";
  append_number(out, s.top + 1);
  out += ';';
  append_number(out, s.bottom + 1);
  out += 'r';
  // Setting the region homes the cursor on most terminals; not counting on it costs a move.
  // LF at the region's bottom and RI at its top scroll it on every terminal whose entry has
  // csr with ind and ri as these bytes; SU and SD only where the entry names them.
  if (caps_.sequences.indn_rin) {
    out += csi(n, s.by > 0 ? 'S' : 'T');
  } else if (s.by > 0) {
    out += absolute_move(0, s.bottom);
    out.append(static_cast<std::size_t>(n), '\n');
  } else {
    out += absolute_move(0, s.top);
    for (int i = 0; i < n; ++i) out += "\x1bM";
  }
  out += "\x1b[r";
  col_ = row_ = -1;

  const int width = shown_.width();
  const forms::Cell blank = caps_.sequences.bce && sgr_ ? forms::Cell{' ', *sgr_} : kUnknownCell;
  if (s.by > 0) {
    for (int y = s.top; y + n <= s.bottom; ++y) {
      std::copy(shown_.row(y + n), shown_.row(y + n) + width, shown_.row(y));
    }
  } else {
    for (int y = s.bottom; y - n >= s.top; --y) {
      std::copy(shown_.row(y - n), shown_.row(y - n) + width, shown_.row(y));
    }
  }
  for (int y = exposed; y < exposed + n; ++y)
    std::fill(shown_.row(y), shown_.row(y) + width, blank);
}

void AnsiWriter::place_cursor(const forms::Cursor& cursor, std::string& out) {
  const bool visible = cursor.visible && cursor.x >= 0 && cursor.y >= 0 &&
                       cursor.x < shown_.width() && cursor.y < shown_.height();
  if (visible) {
    move_to(cursor.x, cursor.y, shown_.row(cursor.y), out);
    if (shape_ != cursor.shape) {
      out += shape_bytes(caps_.cursor_style, cursor.shape);
      shape_ = cursor.shape;
    }
  }
  if (visible_ != visible) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    visible_ = visible;
  }
  cursor_ = cursor;
}

forms::Cursor AnsiWriter::resting_cursor() const {
  forms::Cursor at = cursor_;
  if (cursor_.visible || row_ < 0) return at;
  // Past the last column the cursor waits there, wrapping off.
  at.x = col_ >= 0 ? col_ : shown_.width() - 1;
  at.y = row_;
  return at;
}

std::string AnsiWriter::frame(const forms::CellGrid& next, const forms::Cursor& cursor) {
  std::string out;
  const bool all = !valid_ || next.width() != shown_.width() || next.height() != shown_.height();
  if (all) {
    shown_ = forms::CellGrid(next.width(), next.height());
    // Mostly one byte a cell; the colour changes and box lines take more.
    out.reserve(static_cast<std::size_t>(next.width() * next.height()) * 2);
    sgr_.reset();  // a repaint states its colours from scratch
    col_ = row_ = -1;
    for (int y = 0; y < next.height(); ++y) write_row(next, y, true, out);
    shown_ = next;
  } else {
    // Cells outside the grid's damage are as shown: only those inside are compared.
    find_changed_rows(next, next.damage());
    if (const std::optional<Scroll> s = caps_.sequences.csr ? find_scroll(next) : std::nullopt) {
      scroll(*s, next, out);
      // The scroll moved whole rows of the terminal, the damage's and the region's.
      const int top = std::min(compare_.y, s->top);
      const int bottom = std::max(compare_.y + compare_.h, s->bottom + 1);
      find_changed_rows(next, forms::Rect{0, top, next.width(), bottom - top});
    }
    write_changed_rows(next, out);
  }
  valid_ = true;
  place_cursor(cursor, out);
  return out;
}

}  // namespace bootduet::terminal
