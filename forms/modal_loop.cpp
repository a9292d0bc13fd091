// The event loop of a modal show and of the message box, and composing the screen.
#include <algorithm>
#include <type_traits>

#include "forms/application.h"
#include "forms/message_box.h"

namespace bootduet::forms {

namespace {

constexpr Cell kDesktop{' ', Attr{7, 0}};

// Waits for the next event. Getting none means the input has ended, and the exception then unwinds
// through the nested modal loops, which have no other way to go on.
Event next_event(Backend& backend) {
  std::optional<Event> event = backend.wait_event(std::nullopt);
  if (!event) {
    throw InputClosed{};
  }
  return *std::move(event);
}

}  // namespace

void Application::follow_screen(Size size) {
  // A size without any cells is ignored, and the grid and the forms keep their last layout.
  if (size.width <= 0 || size.height <= 0) {
    return;
  }
  grid_.resize(size.width, size.height, kDesktop);
  // Hidden forms are laid out again too, so they fit the screen when they are shown later.
  for (const auto& [name, form] : loaded_) {
    form->place_controls();
  }
}

void Application::present() {
  if (!backend_->is_open()) {
    return;
  }
  // The picture is built from the bottom up on a cleared grid: forms in z-order, then the message
  // box. An open box also takes the caret away from the form below, as the cursor then keeps its
  // default state.
  grid_.fill(Rect{0, 0, grid_.width(), grid_.height()}, kDesktop);
  Form* top = top_modal();
  for (const Form* form : z_order_) {
    form->draw(grid_, form == top);
  }
  Cursor cursor;
  if (message_box_ != nullptr) {
    message_box_->draw(grid_);
  } else if (top != nullptr) {
    cursor = top->cursor();
  }
  backend_->present(grid_, cursor);
}

// Skips the frame while more input is waiting, so a burst of events costs one frame, composed
// before the loop has to wait.
void Application::present_unless_input_waiting() {
  if (!backend_->input_pending()) {
    present();
  }
}

void Application::run_modal(Form& form, Site site) {
  // Both conditions are changed by handlers that run inside handle_event(), so hiding or unloading
  // the form there ends the loop after the current event.
  while (!form.unloaded_ && form.visible_) {
    if (handler_depth_ == 0) {
      unloaded_.clear();  // nothing can be running inside them any more
    }
    // Composing the frame is the showing statement's work, and so is running out of memory in it.
    at_statement(site, [&] { present_unless_input_waiting(); });
    handle_event(form, next_event(*backend_));
  }
}

void Application::handle_event(Form& form, const Event& event) {
  if (const auto* resize = std::get_if<ResizeEvent>(&event)) {
    follow_screen(Size{resize->width, resize->height});
    return;
  }
  const FormInput input = std::visit(
      [&](const auto& e) -> FormInput {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, KeyEvent>) {
          return form.handle_key(e, clipboard_);
        } else if constexpr (std::is_same_v<E, MouseEvent>) {
          return form.handle_mouse(e);
        } else if constexpr (std::is_same_v<E, PasteEvent>) {
          return form.handle_paste(e);
        } else {
          return FormInput{};
        }
      },
      event);
  if (input.bell) {
    backend_->bell();
  }
  // A chosen menu closes and the Click handler runs within the same frame.
  if (input.click.empty()) {
    return;
  }
  // The handler may unload the form, so the name is copied first. Comparing addresses afterwards
  // also rules out another form object loaded under the same name.
  const std::string form_name = form.name();
  run_handler(form_name, input.click, EventKind::Click);
  // The handler may have hidden the focused control and shown others, or unloaded the form.
  if (find_loaded(form_name) == &form) {
    form.settle_focus();
  }
}

void Application::MsgBox(std::string_view text, std::string_view title, Site site) {
  at_statement(site, [&] {
    const bool opened_here = !backend_->is_open();
    if (opened_here) {
      open_display();
    }
    MessageBox box(text, title, screen_size());
    // Lets present() draw the box. It points to a local, so finish() has to reset it on both ways
    // out, before the box is destroyed.
    message_box_ = &box;
    const auto finish = [&] {
      message_box_ = nullptr;
      // A box opened from a handler of a visible form finds the display open and leaves it to that
      // form.
      if (opened_here && !any_form_visible()) {
        backend_->close(ScreenEnd::Restore);
      }
    };
    try {
      for (;;) {
        present_unless_input_waiting();
        const Event event = next_event(*backend_);
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
          const bool closes = key->key == Key::Enter || key->key == Key::Escape ||
                              (key->key == Key::Char && key->ch == ' ');
          if (closes && !key->mods.alt && !key->mods.ctrl) {
            break;
          }
        } else if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
          if (mouse->action == MouseAction::Press && mouse->button == MouseButton::Left &&
              box.on_button(mouse->x, mouse->y)) {
            break;
          }
        } else if (const auto* resize = std::get_if<ResizeEvent>(&event)) {
          follow_screen(Size{resize->width, resize->height});
          box.place(screen_size());
        }
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

}  // namespace bootduet::forms
