// Keeps what is on the terminal and what should be, and writes the difference as ANSI bytes:
// changed cells only, colours only when they change, cursor moves only where needed.
#pragma once

#include <optional>
#include <string>

#include "forms/screen/cell_grid.h"
#include "forms/terminal/terminal_caps.h"

namespace bootduet::forms {

class AnsiWriter {
 public:
  explicit AnsiWriter(TerminalCaps caps) : caps_(caps) {}

  // The bytes that turn what the terminal shows into `next` with `cursor`. Empty when nothing
  // changed. A grid of a new size repaints everything.
  std::string frame(const CellGrid& next, const Cursor& cursor);

  // The terminal's content, colours and cursor are unknown (it was resized or another screen
  // was shown): the next frame repaints it all and states everything afresh.
  void invalidate();

  const CellGrid& shown() const { return shown_; }
  const Cursor& shown_cursor() const { return cursor_; }

 private:
  void move_to(int x, int y, std::string& out);
  void set_attr(Attr attr, std::string& out);
  void put_cell(const Cell& cell, std::string& out);
  void write_row(const CellGrid& next, int y, bool all, std::string& out);
  void place_cursor(const Cursor& cursor, std::string& out);

  TerminalCaps caps_;
  bool valid_ = false;
  CellGrid shown_;
  Cursor cursor_;
  std::optional<Attr> sgr_;  // the colours the terminal writes with, when known
  int col_ = -1;             // where the terminal's cursor is; -1 when unknown
  int row_ = -1;
  std::optional<bool> visible_;
  std::optional<CursorShape> shape_;
};

// The ANSI colour number (0-7) of a PC colour's low three bits: the PC has blue in bit 0 and
// red in bit 2, ANSI the other way round.
constexpr int ansi_colour(int pc) {
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

}  // namespace bootduet::forms
