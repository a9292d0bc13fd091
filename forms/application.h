// The forms layer as the program's modules use it: loading, modal showing and unloading forms,
// reading and setting properties, the message box, and ending the program.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/source_site.h"
#include "forms/design.h"
#include "forms/menu_bar.h"
#include "forms/screen/backend.h"
#include "forms/textbox/text_area.h"

namespace bootduet::forms {

using Site = SourceSite;

class Application;
class Form;
class MessageBox;

// What a form made of one input event: a bell to ring, a Click to raise.
struct FormInput {
  bool bell = false;
  std::string click;  // the control or menu item clicked
};

// One control of a loaded form. Setters follow the forms layer's property rules (clamps,
// minimum sizes, error 380); the screen shows the result at the next wait for input.
class Control {
 public:
  const std::string& name() const;
  ControlKind kind() const;

  std::string caption() const;
  void set_caption(std::string_view caption, Site site = Site::current());
  std::string text() const;
  void set_text(std::string_view text, Site site = Site::current());
  bool visible() const;
  void set_visible(bool visible, Site site = Site::current());
  int top() const;
  void set_top(int top, Site site = Site::current());
  int left() const;
  void set_left(int left, Site site = Site::current());
  int height() const;
  void set_height(int height, Site site = Site::current());
  int width() const;
  void set_width(int width, Site site = Site::current());

  bool enabled() const { return enabled_; }
  int tab_index() const { return tab_index_; }
  bool tab_stop() const { return tab_stop_; }
  // Visible, enabled and not a label.
  bool can_take_focus() const;

 private:
  friend class Form;

  Control(Form& form, const ControlDesign& design);

  // Raises 364 once the form is unloaded: a handler still holding a control must not reach it.
  void require_loaded() const;
  void require_kind(bool supported) const;
  // The control's cells on the screen, before clipping to the form's inside.
  Rect screen_rect() const;
  void place_text_area();
  void draw(CellGrid& grid, bool focused) const;

  Form* form_;
  std::string name_;
  ControlKind kind_;
  int top_;
  int left_;
  int height_;
  int width_;
  std::string caption_;
  Attr attr_;
  bool visible_;
  bool enabled_;
  int tab_index_;
  bool tab_stop_;
  std::optional<TextArea> area_;  // text boxes only
};

class Form {
 public:
  const std::string& name() const;
  Control& control(std::string_view name);  // an unknown name is error 5

  int top() const;
  int left() const;
  int height() const;  // outer size, frame included, kept current when maximized
  int width() const;
  std::string caption() const;
  bool visible() const;

  // The control holding the focus, if any.
  const Control* focused() const { return focus_; }
  bool maximized() const { return design_.window_state == WindowState::Maximized; }
  const MenuBar& menu_bar() const { return menu_; }

 private:
  friend class Application;
  friend class Control;

  Form(Application& app, const FormDesign& design);

  // Geometry on the screen: the whole window, its menu bar row, and the inside where controls
  // stand (within the frame and below the bar).
  Rect outer() const;
  Rect bar() const;
  Rect inside() const;
  Size screen() const;

  // After a property set: text areas placed and focus passed on.
  void control_changed(Control& control);
  void place_controls();
  void take_initial_focus();
  void move_focus(int step);
  void pass_focus_from(Control& hidden);
  // After a handler: when it left nothing focused, the focus goes back to the control it was
  // first taken from by hiding, if that can take it again (Restore All hides every box and then
  // shows them), else to the first in tab order.
  void settle_focus();

  FormInput handle_key(const KeyEvent& key, std::string& clipboard);
  FormInput handle_mouse(const MouseEvent& mouse);
  FormInput handle_paste(const PasteEvent& paste);
  Control* control_at(int x, int y);

  void draw(CellGrid& grid, bool active) const;
  Cursor cursor() const;

  Application* app_;
  FormDesign design_;  // the settings it was loaded with; controls are copied out of it
  std::vector<std::unique_ptr<Control>> controls_;
  MenuBar menu_;
  Control* focus_ = nullptr;
  // The control that held the focus before hiding passed it on, until the focus settles.
  Control* displaced_ = nullptr;
  Control* mouse_capture_ = nullptr;  // the text box a press started in, until its release
  bool visible_ = false;
  bool unloaded_ = false;
};

class Application {
 public:
  explicit Application(std::unique_ptr<Backend> backend);
  ~Application();

  // Makes a form known by its description, so LoadForm and ShowModal can find it by name.
  // Throws std::invalid_argument, naming the binding, when the event table binds a handler that
  // could never run: a Click on a name that is no command button or menu item of the form, a
  // Load on another name than the form's, a second handler for the same event, or no handler.
  void describe(FormDescription description);

  void LoadForm(std::string_view name, Site site = Site::current());
  void ShowModal(std::string_view name, Site site = Site::current());
  void UnloadForm(std::string_view name, Site site = Site::current());
  // Ends the run: first closes the files (through the hook the entry point gave), then clears
  // the screen when a form is visible, otherwise leaves it untouched, and throws ProgramEnd for
  // the entry point to return its exit code. A failure closing the files is an error of the
  // EndProgram statement, reported over the screen as it still is.
  [[noreturn]] void EndProgram(Site site = Site::current());
  void on_end(std::function<void()> close_files) { close_files_ = std::move(close_files); }

  void MsgBox(std::string_view text, std::string_view title, Site site = Site::current());

  Form& form(std::string_view name);  // a form that is not loaded is error 364
  bool any_form_visible() const;

  // Before an untrapped error is reported: the display is given back with the last picture left
  // on the normal screen.
  void release_display_for_report();

  // The in-process clipboard the text boxes cut to and paste from.
  std::string& clipboard() { return clipboard_; }

 private:
  friend class Form;

  Form* find_loaded(std::string_view name) const;
  Form& load(std::string_view name);
  const FormDescription& description(std::string_view name) const;
  void run_handler(const std::string& form_name, std::string_view source, EventKind event);
  void run_modal(Form& form, Site site);
  void handle_event(Form& form, const Event& event);
  void follow_screen(Size size);
  void open_display();
  Form* top_modal() const;
  Size screen_size() const;
  // Composes every visible form (then an open menu, then a message box) and presents it. Only
  // a wait for input presents, and only when no input is already waiting, so whatever the
  // statements and keys before it changed reaches the display as one frame.
  void present();
  void present_unless_input_waiting();

  std::unique_ptr<Backend> backend_;
  std::map<std::string, FormDescription, std::less<>> descriptions_;
  std::map<std::string, std::unique_ptr<Form>, std::less<>> loaded_;
  // Unloaded forms wait here until no handler can still be running inside them.
  std::vector<std::unique_ptr<Form>> unloaded_;
  std::vector<Form*> z_order_;      // the visible forms, bottom first
  std::vector<Form*> modal_stack_;  // the forms whose ShowModal is running, innermost last
  int handler_depth_ = 0;
  std::string clipboard_;
  std::function<void()> close_files_;
  CellGrid grid_;
  const MessageBox* message_box_ = nullptr;
};

// Thrown by EndProgram and caught by the entry point, which returns the code.
struct ProgramEnd {
  int exit_code = 0;
};

// Thrown when the input has ended for good (the terminal is gone, a test's queue ran dry) while
// a form or a message box waits for it; the entry point ends the run.
struct InputClosed {};

}  // namespace bootduet::forms
