#include "forms/controls/word_wrap.h"

namespace bootduet::forms {

namespace {

void wrap_paragraph(std::string_view rest, std::size_t width, std::vector<std::string>& lines) {
  while (rest.size() > width) {
    // A blank at index `width` still lets the first `width` bytes stand as a line.
    const std::size_t blank = rest.rfind(' ', width);
    std::size_t cut = blank;
    std::size_t resume = blank + 1;
    if (blank == std::string_view::npos || blank == 0) {
      cut = width;  // one word longer than the line: broken where the line ends
      resume = width;
    }
    std::string_view line = rest.substr(0, cut);
    while (!line.empty() && line.back() == ' ') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    rest.remove_prefix(resume);
    while (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
  }
  lines.emplace_back(rest);
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> lines;
  const auto w = static_cast<std::size_t>(width < 1 ? 1 : width);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') {
      continue;
    }
    wrap_paragraph(text.substr(start, i - start), w, lines);
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
      ++i;
    }
    start = i + 1;
  }
  return lines;
}

}  // namespace bootduet::forms
