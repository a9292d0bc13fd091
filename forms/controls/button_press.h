// The mouse on a push button, as CUA programs take it: a press on the button pushes it, it shows
// pushed while the held button stays over it, and only a release over it presses it.
#pragma once

#include "forms/screen/events.h"

namespace bootduet::forms {

class ButtonPress {
 public:
  // `on`: the event is over the button. True when this event presses it.
  bool take(const MouseEvent& mouse, bool on) {
    switch (mouse.action) {
      case MouseAction::Press:
        held_ = over_ = on && mouse.button == MouseButton::Left;
        break;
      case MouseAction::Drag:
        over_ = on;
        break;
      case MouseAction::Release: {
        const bool pressed = held_ && on;
        held_ = over_ = false;
        return pressed;
      }
      case MouseAction::Move:
        break;
    }
    return false;
  }
  bool pushed() const { return held_ && over_; }

 private:
  bool held_ = false;  // the left button went down on the button and is not up yet
  bool over_ = false;  // and the pointer is on the button now
};

}  // namespace bootduet::forms
