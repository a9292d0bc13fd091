// Test side of the forms layer: a headless application with input helpers, and a small form
// of each kind the program uses (a maximized one with a menu bar, a dialog with a button).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"

namespace bootduet::forms::testing {

inline KeyEvent key(Key k, Modifiers mods = {}) {
  return KeyEvent{k, 0, mods};
}
inline KeyEvent typed(unsigned char ch) {
  return KeyEvent{Key::Char, ch, {}};
}
inline KeyEvent alt(unsigned char letter) {
  return KeyEvent{Key::Char, letter, {false, true}};
}
inline KeyEvent shift_tab() {
  return KeyEvent{Key::Tab, 0, {true, false, false}};
}
// A press of the left button; a click's release is left out unless a test needs it.
inline MouseEvent click(int x, int y) {
  return MouseEvent{MouseAction::Press, MouseButton::Left, x, y};
}
inline MouseEvent drag(int x, int y) {
  return MouseEvent{MouseAction::Drag, MouseButton::Left, x, y};
}
inline MouseEvent release(int x, int y) {
  return MouseEvent{MouseAction::Release, MouseButton::Left, x, y};
}

// A backend that keeps every frame, so tests can look at the screen as it was mid-way.
class RecordingBackend : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  void present(const CellGrid& grid, const Cursor& cursor) override {
    HeadlessBackend::present(grid, cursor);
    frames.push_back(grid);
    cursors.push_back(cursor);
  }
  std::vector<CellGrid> frames;
  std::vector<Cursor> cursors;
};

struct Harness {
  explicit Harness(Size size = {30, 10}) {
    auto owned = std::make_unique<RecordingBackend>(size);
    backend = owned.get();
    app = std::make_unique<Application>(std::move(owned));
  }
  void queue(std::initializer_list<Event> events) {
    for (const auto& e : events) backend->queue(e);
  }
  // Shows a form modally and feeds it the queued input; running dry ends the loop.
  void show_until_input_ends(std::string_view name) {
    try {
      app->ShowModal(name);
    } catch (const InputClosed&) {
      return;
    }
  }
  const CellGrid& screen() const { return backend->screen(); }

  RecordingBackend* backend = nullptr;
  std::unique_ptr<Application> app;
};

ControlDesign make_control(std::string name, ControlKind kind, int top, int left, int height,
                           int width, std::string caption, int tab_index, bool tab_stop);

// "frmMain": maximized, single frame, red on grey, menus File (Open, separator, Exit) and Help
// (About); txtLeft and txtRight (4 x 10, tab 0 and 1), lblLeft under txtLeft, cmdGo (tab 3).
FormDesign main_design();

// "frmDialog": normal at 2,1, 20 x 7, solid frame, black on light blue, the 3-row button cmdOk.
FormDesign dialog_design();

// A description with `events` bound; a handler named in `log` records the source it ran for.
FormDescription describe_with_log(FormDesign design, std::vector<std::string>& log,
                                  std::vector<std::string> sources, std::string module = "TEST");

}  // namespace bootduet::forms::testing
