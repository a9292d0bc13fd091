// Keeps what is on the terminal and what should be, and writes the difference as ANSI bytes:
// changed cells only, colours only when they change, each change by its cheapest sequence
// among those the terminal has (erase, repeat, scroll region, the shortest cursor move).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "forms/screen/cell_grid.h"
#include "terminal/terminal_caps.h"

namespace bootduet::terminal {

class AnsiWriter {
 public:
  explicit AnsiWriter(TerminalCaps caps) : caps_(caps) {}

  // The bytes that turn what the terminal shows into `next` with `cursor`. Empty when nothing
  // changed. A grid of a new size repaints everything.
  std::string frame(const forms::CellGrid& next, const forms::Cursor& cursor);

  // The terminal's content, colours and cursor are unknown (it was resized or another screen
  // was shown): the next frame repaints it all and states everything afresh.
  void invalidate();

  const forms::CellGrid& shown() const { return shown_; }
  const forms::Cursor& shown_cursor() const { return cursor_; }
  // The cell the terminal's cursor stands on after the last frame: the shown cursor's when it
  // is visible, else wherever the last bytes left it (the shown cursor's place if unknown).
  forms::Cursor resting_cursor() const;

 private:
  // Rows `top` to `bottom` (inclusive) whose content moved up by `by` rows (down when negative).
  struct Scroll {
    int top = 0;
    int bottom = 0;
    int by = 0;
  };

  // Columns `left` to `right` (exclusive).
  struct Span {
    int left = 0;
    int right = 0;
  };

  struct Move {
    std::string bytes;
    std::optional<forms::Attr> sgr;  // the colours after it: rewriting cells may change them
  };

  void move_to(int x, int y, const forms::Cell* row, std::string& out);
  Move horizontal(int from, int to, const forms::Cell* row);
  std::string rewrite(int from, int to, const forms::Cell* row);
  void set_attr(forms::Attr attr, std::string& out);
  void set_mono_attr(forms::Attr attr, std::string& out);
  void put_cell(const forms::Cell& cell, std::string& out);
  int write_run(const forms::Cell* want, const forms::Cell* have, int x, int width, bool all,
                std::string& out);
  void write_row(const forms::CellGrid& next, int y, bool all, std::string& out);
  // Notes the rows of `area` that differ from what is shown; `area` becomes the cells that
  // the rest of the frame compares.
  void find_changed_rows(const forms::CellGrid& next, forms::Rect area);
  void write_changed_rows(const forms::CellGrid& next, std::string& out);
  Span changed_columns(const forms::CellGrid& next) const;
  long row_cost(const forms::Cell* want, const forms::Cell* have, int width) const;
  std::optional<Scroll> find_scroll(const forms::CellGrid& next);
  long scroll_saving(const Scroll& s, const forms::CellGrid& next);
  void scroll(const Scroll& s, const forms::CellGrid& next, std::string& out);
  void place_cursor(const forms::Cursor& cursor, std::string& out);

  TerminalCaps caps_;
  bool valid_ = false;
  forms::CellGrid shown_;
  forms::Cursor cursor_;
  std::optional<forms::Attr> sgr_;  // the colours the terminal writes with, when known
  int col_ = -1;                    // where the terminal's cursor is; -1 when unknown
  int row_ = -1;
  std::optional<bool> visible_;
  std::optional<forms::CursorShape> shape_;
  std::vector<int> changed_rows_;  // this frame's rows that differ from what is shown
  forms::Rect compare_;            // the cells this frame compares: the grid's damage
  // Scratch of the scroll search, kept to save allocations: how many cells of each changed row
  // are right already, and what the rows a scroll uncovers show.
  std::vector<int> unshifted_;
  std::vector<forms::Cell> blank_row_;
};

// What a terminal of eight colours is sent for a PC attribute: a bright background falls back
// to its dark twin, and dark text (black, blue, red, magenta) on a twin that dark becomes
// bright white, so it stays readable (black on light blue: white on blue). Bright text is sent
// as bold.
forms::Attr eight_colour_attr(forms::Attr attr);

// The ANSI colour number (0-7) of a PC colour's low three bits: the PC has blue in bit 0 and
// red in bit 2, ANSI the other way round.
constexpr int ansi_colour(int pc) {
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

}  // namespace bootduet::terminal
