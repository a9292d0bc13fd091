// Breaking a text into lines of at most a given width, at blanks where it can, for labels and the
// message box. CR LF, a lone CR and a lone LF break a line where they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bootduet::forms {

std::vector<std::string> wrap_words(std::string_view text, int width);

}  // namespace bootduet::forms
