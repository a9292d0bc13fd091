/*
 * Holds the text as one byte string and keeps the line index, cursor, anchor and undo list in step
 * with it. Moves work out a target offset and finish in place, which drops the selection unless
 * extending and ends the typing run. Typing, erasing and replacing a selection go through replace,
 * which records the edit before changing the bytes. set_text and undo change the string directly,
 * so they refresh the line index, the column memo and the cursor themselves.
 */
#include "forms/textbox/text_model.h"

#include <algorithm>
#include <utility>

#include "errors/run_time_error.h"

namespace bootduet::forms {

namespace {

enum class ByteClass { Space, Word, Other };

// Bytes from 0x80 up count as word bytes. CR and LF fall under Other, so the word moves test for a
// CR LF pair before asking for a class; a lone CR or LF is stepped over like punctuation.
ByteClass class_of(unsigned char byte) {
  if (byte == ' ' || byte == '\t') {
    return ByteClass::Space;
  }
  if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
      (byte >= 'a' && byte <= 'z') || byte == '_' || byte >= 0x80) {
    return ByteClass::Word;
  }
  return ByteClass::Other;
}

}  // namespace

void TextModel::set_text(std::string text) {
  if (text.size() > kMaxText) {
    throw RunTimeError(err::kOutOfStringSpace);
  }
  text_ = std::move(text);
  lines_.rebuild(text_);
  column_memo_ = {};
  cursor_ = anchor_ = 0;
  desired_column_ = 0;
  history_.clear();
  typing_run_ = false;
}

std::string_view TextModel::selected() const {
  return std::string_view(text_).substr(selection_begin(), selection_end() - selection_begin());
}

int TextModel::cursor_column() const {
  const std::size_t line = cursor_line();
  const std::size_t start = lines_.start(line);
  if (lines_.plain(line)) return static_cast<int>(cursor_ - start);
  ColumnMemo& memo = column_memo_;
  // The walk can only go forward, so it restarts at column 0 when the memo belongs to another line
  // or lies past the cursor. After an edit the memo's line_start is npos, which matches no line
  // and forces the restart.
  if (memo.line_start != start || memo.offset > cursor_) memo = ColumnMemo{start, start, 0};
  for (; memo.offset < cursor_; ++memo.offset) {
    memo.column = advance_column(memo.column, static_cast<unsigned char>(text_[memo.offset]));
  }
  return memo.column;
}

std::size_t TextModel::offset_in_line(std::size_t line, int column) const {
  if (lines_.plain(line)) {
    // The column is raised to 0 before the cast, since a negative one would become a huge unsigned
    // value and land at the line end.
    return std::min(static_cast<std::size_t>(std::max(0, column)),
                    lines_.end(line) - lines_.start(line));
  }
  return offset_at_column(line_text(line), column);
}

std::string_view TextModel::line_text(std::size_t line) const {
  const std::size_t start = lines_.start(line);
  return std::string_view(text_).substr(start, lines_.end(line) - start);
}

bool TextModel::pair_at(std::size_t offset) const {
  return offset + 1 < text_.size() && text_[offset] == '\r' && text_[offset + 1] == '\n';
}

void TextModel::place(std::size_t offset, bool extend) {
  cursor_ = offset;
  if (!extend) {
    anchor_ = cursor_;
  }
  typing_run_ = false;
}

void TextModel::move_to(std::size_t offset, bool extend) {
  offset = std::min(offset, text_.size());
  // An offset between CR and LF steps back before the break: in "a\r\nb", 2 becomes 1.
  if (offset > 0 && pair_at(offset - 1)) {
    --offset;
  }
  place(offset, extend);
  remember_column();
}

void TextModel::move_to_point(std::size_t line, int column, bool extend) {
  line = std::min(line, lines_.count() - 1);
  const std::size_t offset = lines_.start(line) + offset_in_line(line, column);
  // No pair check is needed here, as offset_in_line stops at the line end, which comes before the
  // break.
  place(offset, extend);
  remember_column();
}

void TextModel::left(bool extend) {
  if (!extend && has_selection()) {
    move_to(selection_begin(), false);
  } else if (cursor_ > 0) {
    move_to(pair_before(cursor_) ? cursor_ - 2 : cursor_ - 1, extend);
  } else {
    move_to(cursor_, extend);
  }
}

void TextModel::right(bool extend) {
  if (!extend && has_selection()) {
    move_to(selection_end(), false);
  } else if (cursor_ < text_.size()) {
    move_to(pair_at(cursor_) ? cursor_ + 2 : cursor_ + 1, extend);
  } else {
    move_to(cursor_, extend);
  }
}

// With the cursor at 5 in "foo  bar", the first loop backs over the blanks to 3 and the second
// over the word to 0.
void TextModel::word_left(bool extend) {
  std::size_t at = cursor_;
  // Back over blanks and line breaks, then over one run of word or other bytes.
  while (at > 0) {
    if (pair_before(at)) {
      at -= 2;
    } else if (class_of(static_cast<unsigned char>(text_[at - 1])) == ByteClass::Space) {
      --at;
    } else {
      break;
    }
  }
  if (at > 0) {
    const ByteClass run = class_of(static_cast<unsigned char>(text_[at - 1]));
    while (at > 0 && !pair_before(at) &&
           class_of(static_cast<unsigned char>(text_[at - 1])) == run) {
      --at;
    }
  }
  move_to(at, extend);
}

void TextModel::word_right(bool extend) {
  std::size_t at = cursor_;
  // Over the run the cursor stands in, then over blanks and line breaks to the next word.
  if (at < text_.size() && !pair_at(at)) {
    const ByteClass run = class_of(static_cast<unsigned char>(text_[at]));
    if (run != ByteClass::Space) {
      while (at < text_.size() && !pair_at(at) &&
             class_of(static_cast<unsigned char>(text_[at])) == run) {
        ++at;
      }
    }
  }
  while (at < text_.size()) {
    if (pair_at(at)) {
      at += 2;
    } else if (class_of(static_cast<unsigned char>(text_[at])) == ByteClass::Space) {
      ++at;
    } else {
      break;
    }
  }
  move_to(at, extend);
}

void TextModel::line_home(bool extend) {
  move_to(lines_.start(cursor_line()), extend);
}

void TextModel::line_end(bool extend) {
  move_to(lines_.end(cursor_line()), extend);
}

void TextModel::text_home(bool extend) {
  move_to(0, extend);
}

void TextModel::text_end(bool extend) {
  move_to(text_.size(), extend);
}

void TextModel::vertical(long delta, bool extend) {
  const long last = static_cast<long>(lines_.count()) - 1;
  const long line = std::clamp(static_cast<long>(cursor_line()) + delta, 0L, last);
  const auto target = static_cast<std::size_t>(line);
  // Calls place and not move_to, because move_to would overwrite desired_column_. Going from
  // column 10 through a line of 3 bytes puts the cursor at 3, and the next line still aims for 10.
  place(lines_.start(target) + offset_in_line(target, desired_column_), extend);
}

bool TextModel::replace(std::size_t pos, std::size_t length, std::string_view bytes, bool typing) {
  // The subtraction is unsigned, so callers must pass a range that lies within the text.
  if (text_.size() - length + bytes.size() > kMaxText) {
    return false;
  }
  if (length == 0 && bytes.empty()) {
    return true;
  }
  EditRecord* last = history_.last();
  // A typed byte joins the last record only when it lands right where that record's inserted bytes
  // end. Overwriting "abc" with x and then y leaves one record at 0 with "ab" removed and "xy"
  // inserted, so one undo restores both. The removed bytes must be copied before text_ changes
  // below.
  if (typing && typing_run_ && last != nullptr && last->typing &&
      last->pos + last->inserted.size() == pos) {
    last->removed.append(text_, pos, length);
    last->inserted.append(bytes);
  } else {
    history_.push(
        EditRecord{pos, text_.substr(pos, length), std::string(bytes), cursor_, anchor_, typing});
  }
  text_.replace(pos, length, bytes);
  lines_.update(text_, pos, length, bytes.size());
  column_memo_ = {};
  cursor_ = anchor_ = pos + bytes.size();
  // Taking out the bytes between a lone CR and a lone LF makes them a line break: stand after it.
  if (cursor_ > 0 && pair_at(cursor_ - 1)) {
    anchor_ = ++cursor_;
  }
  typing_run_ = typing;
  // Must come after the line index update and the memo reset, since cursor_column reads both.
  remember_column();
  return true;
}

bool TextModel::replace_selection(std::string_view bytes) {
  return replace(selection_begin(), selection_end() - selection_begin(), bytes, false);
}

bool TextModel::type(unsigned char byte, bool overwrite) {
  const std::string_view typed(reinterpret_cast<const char*>(&byte), 1);
  if (has_selection()) {
    return replace(selection_begin(), selection_end() - selection_begin(), typed, true);
  }
  // Overwrite replaces the byte under the cursor but never a line break: at a line end it inserts.
  const bool over = overwrite && cursor_ < lines_.end(cursor_line());
  return replace(cursor_, over ? 1 : 0, typed, true);
}

void TextModel::erase_backward() {
  if (has_selection()) {
    replace_selection({});
  } else if (cursor_ > 0) {
    const std::size_t length = pair_before(cursor_) ? 2 : 1;
    replace(cursor_ - length, length, {}, false);
  }
}

void TextModel::erase_forward() {
  if (has_selection()) {
    replace_selection({});
  } else if (cursor_ < text_.size()) {
    replace(cursor_, pair_at(cursor_) ? 2 : 1, {}, false);
  }
}

void TextModel::erase_line() {
  const std::size_t line = cursor_line();
  const std::size_t start = lines_.start(line);
  // The last line has no following line start, so it is erased up to the end of the text. If it is
  // empty, nothing is recorded and only the selection is dropped.
  const std::size_t end = line + 1 < lines_.count() ? lines_.start(line + 1) : text_.size();
  if (end > start) {
    replace(start, end - start, {}, false);
  } else {
    move_to(start, false);
  }
}

bool TextModel::undo() {
  std::optional<EditRecord> record = history_.pop();
  if (!record) {
    return false;
  }
  // Swaps the inserted bytes for the removed ones, so the lengths given to the line index are the
  // reverse of the edit's. A joined typing run returns to the cursor and anchor from before its
  // first byte.
  text_.replace(record->pos, record->inserted.size(), record->removed);
  lines_.update(text_, record->pos, record->inserted.size(), record->removed.size());
  column_memo_ = {};
  cursor_ = std::min(record->cursor_before, text_.size());
  anchor_ = std::min(record->anchor_before, text_.size());
  // Typing after an undo starts a new record instead of growing the one now last in the history.
  typing_run_ = false;
  remember_column();
  return true;
}

std::string with_crlf_breaks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      // The LF of a pair is skipped so that it doesn't yield a second break: "a\r\nb\rc" becomes
      // "a\r\nb\r\nc", while two CRs in a row give two breaks.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        ++i;
      }
      out.append("\r\n");
    } else if (c == '\n') {
      out.append("\r\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace bootduet::forms
