// The text box's editing model, without any screen: the Text byte string, the cursor and
// selection as byte offsets, cursor moves, edits under the length limit, and undo.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/string_limit.h"
#include "forms/textbox/line_index.h"
#include "forms/textbox/undo_history.h"

namespace bootduet::forms {

class TextModel {
 public:
  static constexpr std::size_t kMaxText = kMaxStringLength;

  const std::string& text() const { return text_; }
  const LineIndex& lines() const { return lines_; }
  // Replaces everything: cursor to the start, no selection, no undo. More than kMaxText bytes
  // raises run-time error 14 and changes nothing.
  void set_text(std::string text);

  // The cursor is never between the CR and the LF of a line break.
  std::size_t cursor() const { return cursor_; }
  std::size_t anchor() const { return anchor_; }
  bool has_selection() const { return cursor_ != anchor_; }
  std::size_t selection_begin() const { return cursor_ < anchor_ ? cursor_ : anchor_; }
  std::size_t selection_end() const { return cursor_ < anchor_ ? anchor_ : cursor_; }
  std::string_view selected() const;

  std::size_t cursor_line() const { return lines_.line_of(cursor_); }
  // Constant time on a line without tabs; on one with tabs, a walk from the last column asked
  // for on that line when the cursor is at or after it.
  int cursor_column() const;
  std::string_view line_text(std::size_t line) const;

  // Moves; with `extend` (Shift held) the anchor stays and the selection follows the cursor.
  void move_to(std::size_t offset, bool extend);
  // A display position; past the line end means the line end, past the last line the last line.
  void move_to_point(std::size_t line, int column, bool extend);
  void left(bool extend);
  void right(bool extend);
  void word_left(bool extend);
  void word_right(bool extend);
  void line_home(bool extend);
  void line_end(bool extend);
  void text_home(bool extend);
  void text_end(bool extend);
  // Up and Down by `delta` lines, keeping the column the cursor had before going vertical.
  void vertical(long delta, bool extend);

  // Edits. Each returns false, changing nothing, when the text would pass kMaxText bytes.
  bool replace_selection(std::string_view bytes);
  bool type(unsigned char byte, bool overwrite);
  // Backspace and Delete: the selection, else one byte or a whole CR LF.
  void erase_backward();
  void erase_forward();
  // Ctrl+Y: the cursor's line with its line break.
  void erase_line();
  // Takes back the last edit; false when there is none.
  bool undo();

 private:
  bool pair_at(std::size_t offset) const;
  // offset_at_column on the line, without the walk when the line has no tabs.
  std::size_t offset_in_line(std::size_t line, int column) const;
  bool pair_before(std::size_t offset) const { return offset >= 2 && pair_at(offset - 2); }
  bool replace(std::size_t pos, std::size_t length, std::string_view bytes, bool typing);
  void place(std::size_t offset, bool extend);
  void remember_column() { desired_column_ = cursor_column(); }

  // The column of one offset on a line with tabs, for the next cursor_column on that line. Any
  // edit forgets it.
  struct ColumnMemo {
    std::size_t line_start = std::string::npos;
    std::size_t offset = 0;
    int column = 0;
  };

  std::string text_;
  LineIndex lines_;
  mutable ColumnMemo column_memo_;
  std::size_t cursor_ = 0;
  std::size_t anchor_ = 0;
  int desired_column_ = 0;
  UndoHistory history_;
  bool typing_run_ = false;  // the last edit was typing and nothing has moved since
};

// Text from the terminal with its line breaks (CR LF, lone LF, lone CR) made CR LF.
std::string with_crlf_breaks(std::string_view bytes);

}  // namespace bootduet::forms
