/*
 * Finds the next focus by sorting indices, not the stops themselves, and walking that ring at most
 * once, so the result is a position in the caller's own list.
 */
#include "forms/controls/focus_order.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace bootduet::forms {

std::optional<std::size_t> next_focus(std::span<const FocusStop> stops,
                                      std::optional<std::size_t> from, int step) {
  const std::size_t count = stops.size();
  if (count == 0) {
    return std::nullopt;
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return stops[a].tab_index < stops[b].tab_index;
  });

  const auto n = static_cast<long>(count);
  long position = step < 0 ? 0 : n - 1;  // so that one step lands on the first (or last)
  if (from && *from < count) {
    position = std::find(order.begin(), order.end(), *from) - order.begin();
  }
  const long direction = step < 0 ? -1 : 1;
  for (long k = 1; k <= n; ++k) {
    // The remainder of a negative number is negative in C++, hence the second `+ n`: from position
    // 0 of 3, one step back gives -1, then 2. At k == n the walk is back at `from`.
    const long at = ((position + direction * k) % n + n) % n;
    const std::size_t index = order[static_cast<std::size_t>(at)];
    if (stops[index].can_take) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace bootduet::forms
