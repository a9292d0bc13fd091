// The forms layer as the program's modules use it: loading, modal showing and unloading forms,
// the message box, the one modal loop that gives both their input and shows one frame per wait
// for input, and ending the program.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/source_site.h"
#include "forms/controls/control.h"
#include "forms/controls/design.h"
#include "forms/controls/form.h"
#include "forms/screen/backend.h"

namespace bootduet::forms {

class MessageBox;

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

  // Before an untrapped error is reported: the display is given back, the user's own screen
  // showing again for the report to follow below what it shows.
  void release_display_for_report();

  // The in-process clipboard the text boxes cut to and paste from.
  std::string& clipboard() { return clipboard_; }

  // The screen's size in cells: the grid's while the display is open, else the backend's.
  Size screen_size() const;

 private:
  Form* find_loaded(std::string_view name) const;
  Form& load(std::string_view name);
  const FormDescription& description(std::string_view name) const;
  void run_handler(const std::string& form_name, std::string_view source, EventKind event);
  // The one modal loop, for a form shown modally and for the message box alike: until `done`
  // says so, a frame is presented when one is due, the next event is taken, a resize lays the
  // screen out again and every other event goes to `handle`.
  void run_modal(Site site, const std::function<bool()>& done,
                 const std::function<void(const Event&)>& handle);
  void handle_event(Form& form, const Event& event);
  void follow_screen(Size size);
  void open_display();
  Form* top_modal() const;
  // Composes every visible form (then an open menu, then a message box) and presents it, when
  // a frame is due. The one rule: the modal loop presents before each wait for input, when
  // something changed since the last frame and no input is already waiting, so whatever the
  // statements and keys before it changed reaches the display as one frame.
  void present();
  void compose();  // the whole screen drawn afresh
  void present_unless_input_waiting();
  bool frame_due() const;  // something changed since the last frame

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
  std::unique_ptr<MessageBox> message_box_;  // while one is open, over every form
  bool screen_changed_ = true;  // forms shown, hidden or stacked anew, the screen resized
};

// Thrown by EndProgram and caught by the entry point, which returns the code.
struct ProgramEnd {
  int exit_code = 0;
};

// Thrown when the input has ended for good (the terminal is gone, a test's queue ran dry) while
// a form or a message box waits for it; the entry point ends the run.
struct InputClosed {};

}  // namespace bootduet::forms
