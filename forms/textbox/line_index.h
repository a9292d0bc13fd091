// Where each line of a text starts and how wide it shows. Lines are separated by CR LF pairs
// only; a lone CR or LF is an ordinary byte inside a line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace bootduet::forms {

inline constexpr int kTabWidth = 8;

// Display columns: a tab advances to the next multiple of kTabWidth, every other byte takes one.
inline int advance_column(int column, unsigned char byte) {
  return byte == '\t' ? (column / kTabWidth + 1) * kTabWidth : column + 1;
}
// The column at which byte `offset` of `line` starts (offset may be line.size(): the line end).
int column_of(std::string_view line, std::size_t offset);
// The last offset in `line` whose column is at most `column`; the line end for any column past it.
std::size_t offset_at_column(std::string_view line, int column);

class LineIndex {
 public:
  LineIndex() { rebuild({}); }

  // One pass over the whole text.
  void rebuild(std::string_view text);
  // After `removed` bytes at `pos` were replaced by `inserted` bytes, giving `text`: rescans
  // only the lines the edit touched and shifts the starts after them.
  void update(std::string_view text, std::size_t pos, std::size_t removed, std::size_t inserted);

  std::size_t count() const { return starts_.size(); }
  std::size_t start(std::size_t line) const { return starts_[line]; }
  // The offset of the line's CR LF, or of the text end for the last line.
  std::size_t end(std::size_t line) const {
    return line + 1 < starts_.size() ? starts_[line + 1] - 2 : text_size_;
  }
  std::size_t line_of(std::size_t offset) const;
  int longest_width() const { return longest_width_; }
  // Every byte of the line takes one column (no tab widens it), so a byte's column is its
  // offset in the line: no walk from the line's start.
  bool plain(std::size_t line) const {
    return static_cast<std::size_t>(widths_[line]) == end(line) - start(line);
  }

 private:
  // Scans lines from `start` until the line starting at or after `stop`, appending to the two
  // lists; gives the offset where it stopped (or npos at the text end).
  static std::size_t scan(std::string_view text, std::size_t start, std::size_t stop,
                          std::vector<std::size_t>& starts, std::vector<int>& widths);

  std::vector<std::size_t> starts_;
  std::vector<int> widths_;
  std::size_t text_size_ = 0;
  int longest_width_ = 0;
};

}  // namespace bootduet::forms
