// The rules a property set follows: positions clamped, sizes refused, capped, raised to the kind's
// minimum and cut at the 255th screen column. Pure functions, so each rule is tested on its own.
#pragma once

#include "forms/controls/design.h"

namespace bootduet::forms {

inline constexpr int kMaxCoordinate = 254;
inline constexpr int kLastScreenColumn = 255;

// Left and Top: below 0 becomes 0, above 254 becomes 254.
int apply_position(int value);

int minimum_width(ControlKind kind);

// Width: 0 or less is error 380; above 254 becomes 254; below the kind's minimum is raised to
// it; then cut so that the control's left screen column plus its width stays within 255.
int apply_width(ControlKind kind, int value, int screen_left);

// Height: 0 or less is error 380; above 254 becomes 254; at least 1.
int apply_height(int value);

}  // namespace bootduet::forms
