// The form operations (describing, loading, showing modally, unloading, ending the program), the
// handler boundary where an escaping error is given its module, the message box, the modal loop
// that both run in, and composing the screen.
#include "forms/controls/application.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "forms/controls/message_box.h"

namespace bootduet::forms {

namespace {

// Counts a handler as running for as long as it is on the stack, however it leaves.
class HandlerScope {
 public:
  explicit HandlerScope(int& depth) : depth_(depth) { ++depth_; }
  ~HandlerScope() { --depth_; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  int& depth_;
};

}  // namespace

Application::Application(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Application::~Application() {
  // The terminal is never left in raw mode behind us, whatever ended the run.
  try {
    if (backend_ && backend_->is_open()) {
      backend_->close(ScreenEnd::Restore);
    }
  } catch (...) {
  }
}

namespace {

// Only a command button or a menu item (not a title, not a separator) is ever clicked.
bool raises_click(const FormDesign& design, std::string_view source) {
  for (const ControlDesign& control : design.controls) {
    if (control.name == source) {
      return control.kind == ControlKind::CommandButton;
    }
  }
  for (const MenuDesign& title : design.menu) {
    for (const MenuDesign& item : title.items) {
      if (item.name == source && item.caption != kSeparatorCaption) {
        return true;
      }
    }
  }
  return false;
}

// A binding that could never run is a mistake in the module's tables: it is refused at once
// rather than ignored on every event.
void check_bindings(const FormDescription& description) {
  const FormDesign& design = description.design;
  for (auto at = description.events.begin(); at != description.events.end(); ++at) {
    const std::string where = "form " + design.name + ", binding for " + at->source + ": ";
    if (!at->handler) {
      throw std::invalid_argument(where + "no handler");
    }
    if (at->event == EventKind::Load && at->source != design.name) {
      throw std::invalid_argument(where +
                                  "a Load handler is bound to another name than the form's");
    }
    if (at->event == EventKind::Click && !raises_click(design, at->source)) {
      throw std::invalid_argument(where + "names no command button or menu item");
    }
    const auto twin = std::find_if(description.events.begin(), at, [&](const EventBinding& b) {
      return b.event == at->event && b.source == at->source;
    });
    if (twin != at) {
      throw std::invalid_argument(where + "bound twice for the same event");
    }
  }
}

}  // namespace

void Application::describe(FormDescription description) {
  check_bindings(description);
  std::string name = description.design.name;
  descriptions_.insert_or_assign(std::move(name), std::move(description));
}

const FormDescription& Application::description(std::string_view name) const {
  const auto found = descriptions_.find(name);
  if (found == descriptions_.end()) {
    throw RunTimeError(err::kIllegalFunctionCall);
  }
  return found->second;
}

Form* Application::find_loaded(std::string_view name) const {
  const auto found = loaded_.find(name);
  return found == loaded_.end() ? nullptr : found->second.get();
}

Form& Application::form(std::string_view name) {
  Form* form = find_loaded(name);
  if (form == nullptr) {
    throw RunTimeError(err::kObjectUnloaded);
  }
  return *form;
}

bool Application::any_form_visible() const {
  return !z_order_.empty();
}

Size Application::screen_size() const {
  if (backend_->is_open()) {
    return Size{grid_.width(), grid_.height()};
  }
  return backend_->size();
}

Form* Application::top_modal() const {
  if (modal_stack_.empty() || !modal_stack_.back()->visible_) {
    return nullptr;
  }
  return modal_stack_.back();
}

void Application::run_handler(const std::string& form_name, std::string_view source,
                              EventKind event) {
  const auto found = descriptions_.find(form_name);
  if (found == descriptions_.end()) {
    return;
  }
  const FormDescription& description = found->second;
  const auto binding =
      std::find_if(description.events.begin(), description.events.end(),
                   [&](const EventBinding& b) { return b.event == event && b.source == source; });
  if (binding == description.events.end()) {
    return;
  }
  // Copies, so that nothing the handler does to the forms or descriptions pulls them away.
  const Handler handler = binding->handler;
  const ModuleName module = description.module;
  const HandlerScope running(handler_depth_);
  try {
    handler(*this);
  } catch (RunTimeError& error) {
    error.set_module_if_unset(module);
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory in the handler's own code is its module's error too.
    RunTimeError error(err::kOutOfMemory);
    error.set_module_if_unset(module);
    throw error;
  }
}

Form& Application::load(std::string_view name) {
  if (Form* loaded = find_loaded(name)) {
    return *loaded;
  }
  const FormDescription& described = description(name);
  auto created = std::make_unique<Form>(described.design, screen_size());
  Form& form = *created;
  loaded_.emplace(described.design.name, std::move(created));
  return form;
}

void Application::LoadForm(std::string_view name, Site site) {
  Form* form = at_statement(site, [&]() -> Form* {
    if (find_loaded(name) != nullptr) {
      return nullptr;  // loading a loaded form does nothing
    }
    return &load(name);
  });
  if (form == nullptr) {
    return;
  }
  // The Load handler's own errors keep their own statement: they are not this call's.
  // The handler may unload the form again; ShowModal then reports it gone (364).
  const std::string form_name = form->name();
  run_handler(form_name, form_name, EventKind::Load);
}

void Application::open_display() {
  backend_->open();
  follow_screen(backend_->size());
}

void Application::ShowModal(std::string_view name, Site site) {
  const std::string form_name(name);
  if (find_loaded(form_name) == nullptr) {
    LoadForm(form_name, site);  // an unknown form fails here, before anything runs
  }
  Form* form = at_statement(site, [&] {
    Form* shown = find_loaded(form_name);
    if (shown == nullptr) {
      throw RunTimeError(err::kObjectUnloaded);  // its Load handler unloaded it again
    }
    if (shown->visible_) {
      throw RunTimeError(err::kFormAlreadyDisplayed);
    }
    if (!backend_->is_open()) {
      open_display();
    }
    return shown;
  });

  form->show(screen_size());
  z_order_.push_back(form);
  modal_stack_.push_back(form);
  screen_changed_ = true;

  try {
    run_modal(
        site, [form] { return form->unloaded_ || !form->visible_; },
        [this, form](const Event& event) { handle_event(*form, event); });
  } catch (...) {
    // Whatever ends the run (ProgramEnd, an untrapped error) passes through untouched.
    modal_stack_.erase(std::find(modal_stack_.begin(), modal_stack_.end(), form));
    throw;
  }
  modal_stack_.erase(std::find(modal_stack_.begin(), modal_stack_.end(), form));
  screen_changed_ = true;  // the form under it is active again
}

void Application::UnloadForm(std::string_view name, Site site) {
  at_statement(site, [&] {
    Form* form = find_loaded(name);
    if (form == nullptr) {
      return;
    }
    // A form whose modal show waits under another one still has a handler running inside it.
    const auto in_stack = std::find(modal_stack_.begin(), modal_stack_.end(), form);
    if (in_stack != modal_stack_.end() && in_stack + 1 != modal_stack_.end()) {
      throw RunTimeError(err::kUnableToUnload);
    }
    form->unload();
    screen_changed_ = true;
    z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), form), z_order_.end());
    const auto entry = loaded_.find(name);
    unloaded_.push_back(std::move(entry->second));
    loaded_.erase(entry);
  });
}

void Application::EndProgram(Site site) {
  at_statement(site, [&] {
    if (close_files_) {
      close_files_();
    }
    if (any_form_visible()) {
      backend_->close(ScreenEnd::Cleared);
    } else if (backend_->is_open()) {
      backend_->close(ScreenEnd::Restore);
    }
  });
  throw ProgramEnd{0};
}

void Application::release_display_for_report() {
  if (!backend_->is_open()) {
    return;
  }
  // The report goes on the user's own screen, not over the picture: nothing more is painted.
  backend_->close(ScreenEnd::ForReport);
}

namespace {

constexpr Cell kDesktop{' ', Attr{7, 0}};

Event next_event(Backend& backend) {
  std::optional<Event> event = backend.wait_event(std::nullopt);
  if (!event) {
    throw InputClosed{};
  }
  return *std::move(event);
}

}  // namespace

void Application::follow_screen(Size size) {
  if (size.width <= 0 || size.height <= 0) {
    return;
  }
  grid_.resize(size.width, size.height, kDesktop);
  const Size screen{grid_.width(), grid_.height()};
  for (const auto& [name, form] : loaded_) {
    form->place_controls(screen);
  }
  if (message_box_) {
    message_box_->place(screen);
  }
  screen_changed_ = true;
}

bool Application::frame_due() const {
  return screen_changed_ || std::any_of(z_order_.begin(), z_order_.end(),
                                        [](const Form* form) { return form->dirty_; });
}

void Application::present() {
  if (!backend_->is_open() || !frame_due()) {
    return;
  }
  Form* top = top_modal();
  // Only the topmost form took input since the last frame, and only in its controls: those
  // are drawn again, the rest of the picture stands.
  const bool only_top_changed =
      !screen_changed_ && message_box_ == nullptr && top != nullptr && z_order_.back() == top &&
      std::none_of(z_order_.begin(), z_order_.end() - 1, [](const Form* f) { return f->dirty_; });
  if (!only_top_changed || !top->draw_changed(grid_, true)) {
    compose();
  }
  Cursor cursor;
  if (message_box_ != nullptr) {
    message_box_->draw(grid_);
  } else if (top != nullptr) {
    cursor = top->cursor();
  }
  backend_->present(grid_, cursor);
  // Only once the frame is out: a frame that failed leaves its cells to compare next time.
  grid_.clear_damage();
  screen_changed_ = false;
  for (Form* form : z_order_) {
    form->drawn();
  }
}

void Application::compose() {
  grid_.damage_all();
  // A form covering the whole screen fills it itself: the desktop under it is never seen.
  const Rect screen{0, 0, grid_.width(), grid_.height()};
  if (z_order_.empty() || intersect(z_order_.front()->outer(), screen) != screen) {
    grid_.fill(screen, kDesktop);
  }
  Form* top = top_modal();
  for (const Form* form : z_order_) {
    form->draw(grid_, form == top);
  }
}

void Application::present_unless_input_waiting() {
  if (!backend_->input_pending()) {
    present();
  }
}

void Application::run_modal(Site site, const std::function<bool()>& done,
                            const std::function<void(const Event&)>& handle) {
  while (!done()) {
    if (handler_depth_ == 0) {
      unloaded_.clear();  // nothing can be running inside them any more
    }
    // Composing the frame is the showing statement's work, and so is running out of memory in it.
    at_statement(site, [&] { present_unless_input_waiting(); });
    const Event event = next_event(*backend_);
    if (const auto* resize = std::get_if<ResizeEvent>(&event)) {
      follow_screen(Size{resize->width, resize->height});
    } else {
      handle(event);
    }
  }
}

void Application::handle_event(Form& form, const Event& event) {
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
    // The loop runs no handler while the box is open, so no second box can open over it.
    message_box_ = std::make_unique<MessageBox>(text, title, screen_size());
    screen_changed_ = true;
    const auto finish = [&] {
      message_box_.reset();
      screen_changed_ = true;
      if (opened_here && !any_form_visible()) {
        backend_->close(ScreenEnd::Restore);
      }
    };
    try {
      run_modal(
          site, [this] { return message_box_->closed(); },
          [this](const Event& event) {
            // A mouse event may show the button pushed or not.
            if (std::holds_alternative<MouseEvent>(event)) screen_changed_ = true;
            message_box_->handle(event);
          });
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

}  // namespace bootduet::forms
