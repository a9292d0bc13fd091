// The seam between the forms layer and whatever shows its screen: the real terminal, or a
// headless grid and event queue in tests.
#pragma once

#include <chrono>
#include <optional>

#include "forms/screen/cell_grid.h"
#include "forms/screen/events.h"
#include "forms/screen/geometry.h"

namespace bootduet::forms {

// How the normal screen is left when the forms are done with the display.
enum class ScreenEnd {
  Restore,    // as it was before: a message box that no form stood under
  Cleared,    // blanks in the terminal's own colours, cursor visible at the top-left: File > Exit
  ForReport,  // as it was, in the terminal's own colours, for an untrapped error's report to
              // follow below what it shows
};

// Thrown out of a wait when a signal from outside (SIGTERM, SIGHUP...) asks the run to end; it
// passes through every form and handler to the entry point, which keeps what it must and then
// ends the process as the signal asks.
struct EndRequested {
  int signal = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Takes the display; raises run-time error 68 when there is no terminal to take.
  virtual void open() = 0;
  virtual bool is_open() const = 0;
  virtual Size size() const = 0;

  // Brings the display up to date with `grid` and places the cursor.
  virtual void present(const CellGrid& grid, const Cursor& cursor) = 0;

  // The next event, waiting at most `timeout` (forever when empty); nothing when it ran out.
  // Nothing from a wait without a timeout means no input will ever come again: the terminal is
  // gone, or a test's queue is empty. Throws EndRequested, the display already given back, when
  // the run is asked from outside to end.
  virtual std::optional<Event> wait_event(std::optional<std::chrono::milliseconds> timeout) = 0;

  // True when an event is already waiting, so the next wait_event returns without waiting. The
  // forms skip composing and presenting a frame while it is, so a burst of input costs one frame.
  // Never waits.
  virtual bool input_pending() { return false; }

  virtual void bell() = 0;

  // Gives the display back, leaving the normal screen as `end` says. Safe to call when not open.
  virtual void close(ScreenEnd end) = 0;
};

}  // namespace bootduet::forms
