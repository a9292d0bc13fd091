#include "forms/controls/property_rules.h"

#include <algorithm>

#include "errors/run_time_error.h"

namespace bootduet::forms {

int apply_position(int value) {
  return std::clamp(value, 0, kMaxCoordinate);
}

int minimum_width(ControlKind kind) {
  switch (kind) {
    case ControlKind::TextBox:
      return 4;
    case ControlKind::CommandButton:
      return 3;
    case ControlKind::Label:
      return 1;
  }
  return 1;
}

int apply_width(ControlKind kind, int value, int screen_left) {
  if (value <= 0) {
    throw RunTimeError(err::kInvalidPropertyValue);
  }
  int width = std::max(std::min(value, kMaxCoordinate), minimum_width(kind));
  // The cut never leaves less than one cell: a control always has a size to read back.
  width = std::min(width, std::max(1, kLastScreenColumn - screen_left));
  return width;
}

int apply_height(int value) {
  if (value <= 0) {
    throw RunTimeError(err::kInvalidPropertyValue);
  }
  return std::min(value, kMaxCoordinate);
}

}  // namespace bootduet::forms
