#include "forms/textbox/line_index.h"

#include <algorithm>

namespace bootduet::forms {

int column_of(std::string_view line, std::size_t offset) {
  int column = 0;
  for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
    column = advance_column(column, static_cast<unsigned char>(line[i]));
  }
  return column;
}

std::size_t offset_at_column(std::string_view line, int column) {
  int at = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const int next = advance_column(at, static_cast<unsigned char>(line[i]));
    if (next > column) {
      return i;
    }
    at = next;
  }
  return line.size();
}

std::size_t LineIndex::scan(std::string_view text, std::size_t start, std::size_t stop,
                            std::vector<std::size_t>& starts, std::vector<int>& widths) {
  // The next tab, looked for in blocks of many lines rather than once a line; a small edit
  // still searches only a block past its lines.
  constexpr std::size_t kTabSearch = 4096;
  std::size_t tab = std::string_view::npos;
  std::size_t searched = start;  // no tab in [start, searched) but `tab`
  const auto tab_before = [&](std::size_t end) {
    while (tab == std::string_view::npos && searched < end) {
      const std::size_t to = std::min(text.size(), std::max(end, searched + kTabSearch));
      tab = text.substr(0, to).find('\t', searched);
      searched = to;
    }
    return tab < end;
  };
  for (;;) {
    starts.push_back(start);
    const std::size_t pair = text.find("\r\n", start);
    const std::size_t end = pair == std::string_view::npos ? text.size() : pair;
    if (tab_before(end)) {
      widths.push_back(column_of(text.substr(start, end - start), end - start));
      tab = std::string_view::npos;
      searched = end;
    } else {
      widths.push_back(static_cast<int>(end - start));
    }
    if (pair == std::string_view::npos) {
      return std::string_view::npos;
    }
    start = pair + 2;
    if (start >= stop) {
      return start;
    }
  }
}

void LineIndex::rebuild(std::string_view text) {
  starts_.clear();
  widths_.clear();
  text_size_ = text.size();
  scan(text, 0, std::string_view::npos, starts_, widths_);
  longest_width_ = *std::max_element(widths_.begin(), widths_.end());
}

void LineIndex::update(std::string_view text, std::size_t pos, std::size_t removed,
                       std::size_t inserted) {
  // A line break at or after the edit's end is made of unchanged bytes, so every line that
  // starts two or more bytes past the end is an old line moved by the size difference. Bytes
  // before the edit's line are untouched too; only the lines between need a scan.
  const std::size_t first = line_of(pos);
  const auto kept = std::lower_bound(starts_.begin() + static_cast<long>(first) + 1, starts_.end(),
                                     pos + removed + 2);
  const auto kept_index = kept - starts_.begin();
  std::vector<std::size_t> starts;
  std::vector<int> widths;
  scan(text, starts_[first], pos + inserted + 2, starts, widths);
  for (auto it = kept; it != starts_.end(); ++it) {
    *it = *it - removed + inserted;
  }
  starts_.erase(starts_.begin() + static_cast<long>(first), kept);
  starts_.insert(starts_.begin() + static_cast<long>(first), starts.begin(), starts.end());
  widths_.erase(widths_.begin() + static_cast<long>(first), widths_.begin() + kept_index);
  widths_.insert(widths_.begin() + static_cast<long>(first), widths.begin(), widths.end());
  text_size_ = text.size();
  longest_width_ = *std::max_element(widths_.begin(), widths_.end());
}

std::size_t LineIndex::line_of(std::size_t offset) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

}  // namespace bootduet::forms
