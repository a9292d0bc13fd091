/*
 * Cuts text into lines and lines into parts without copying. The results are views into the
 * caller's text, so that text must outlive them.
 */
#include "disk/machine/text_lines.h"

#include "host/ascii_case.h"

namespace bootduet::disk::machine {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further LF, `end` is npos and substr() takes the rest. Blank lines stay in the
    // result as empty views, but a final LF adds none: "a\n" gives one line.
    lines.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_any_section(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool is_section(std::string_view line, std::string_view name) {
  return is_any_section(line) &&
         host::equal_ignoring_case(trimmed(line.substr(1, line.size() - 2)), name);
}

bool split_key_value(std::string_view line, char separator, std::string_view& key,
                     std::string_view& value) {
  const std::size_t at = line.find(separator);
  if (at == std::string_view::npos) return false;
  key = trimmed(line.substr(0, at));
  // Later separators stay in the value: "a = b = c" gives "a" and "b = c".
  value = trimmed(line.substr(at + 1));
  return true;
}

std::string_view unquoted(std::string_view value) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace bootduet::disk::machine
