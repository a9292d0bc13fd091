// Tab order: which control the focus moves to on Tab, Shift+Tab, on showing a form and when the
// control holding it is hidden.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace bootduet::forms {

struct FocusStop {
  int tab_index = 0;
  bool can_take = false;  // whether this search may give it the focus
};

// Steps through `stops` in tab order (ties kept in their given order) from `from`, forwards for
// step +1 and backwards for -1, wrapping, to the first stop that can take the focus. That is
// `from` itself when no other can; nothing when none can. Without `from`, the first one in tab
// order (the last one for step -1).
std::optional<std::size_t> next_focus(std::span<const FocusStop> stops,
                                      std::optional<std::size_t> from, int step);

}  // namespace bootduet::forms
