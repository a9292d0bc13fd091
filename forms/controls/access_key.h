// Captions with an access key: "&File" is shown as "File" with the F marked, "&&" is a plain "&".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bootduet::forms {

struct AccessCaption {
  std::string text;                 // as shown, without the "&"
  std::optional<std::size_t> mark;  // index in `text` of the access letter

  // The access letter in lower case, or 0 when there is none.
  unsigned char letter() const;
  bool answers(unsigned char ch) const;
};

AccessCaption parse_access_caption(std::string_view caption);

}  // namespace bootduet::forms
