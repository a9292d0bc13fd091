#include "forms/controls/access_key.h"

namespace bootduet::forms {

namespace {

unsigned char lower(unsigned char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<unsigned char>(ch + ('a' - 'A')) : ch;
}

}  // namespace

unsigned char AccessCaption::letter() const {
  return mark ? lower(static_cast<unsigned char>(text[*mark])) : 0;
}

bool AccessCaption::answers(unsigned char ch) const {
  return mark && ch != 0 && lower(ch) == letter();
}

AccessCaption parse_access_caption(std::string_view caption) {
  AccessCaption result;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    if (c == '&' && i + 1 < caption.size()) {
      ++i;
      if (caption[i] != '&' && !result.mark) {
        result.mark = result.text.size();
      }
      result.text.push_back(caption[i]);
      continue;
    }
    result.text.push_back(c);
  }
  return result;
}

}  // namespace bootduet::forms
