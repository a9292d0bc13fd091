// The forms layer as the program's modules use it: loading, modal showing and unloading forms,
// reading and setting properties, the message box, and ending the program.
#pragma once

#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "forms/design.h"
#include "forms/screen/backend.h"

namespace bootduet::forms {

using Site = std::source_location;

class Form;

// One control of a loaded form. Setters follow the forms layer's property rules (clamps,
// minimum sizes, error 380) and bring the screen up to date.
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

  // The form module's own variables (the editor form's DrivePrefix), living as long as the form.
  std::string& variable(std::string_view name);
};

class Application {
 public:
  explicit Application(std::unique_ptr<Backend> backend);
  ~Application();

  // Makes a form known by its description, so LoadForm and ShowModal can find it by name.
  void describe(FormDescription description);

  void LoadForm(std::string_view name, Site site = Site::current());
  void ShowModal(std::string_view name, Site site = Site::current());
  void UnloadForm(std::string_view name, Site site = Site::current());
  // Ends the run: clears the screen when a form is visible, otherwise leaves it untouched, and
  // throws ProgramEnd for the entry point to return its exit code.
  [[noreturn]] void EndProgram(Site site = Site::current());

  void MsgBox(std::string_view text, std::string_view title, Site site = Site::current());

  Form& form(std::string_view name);  // a form that is not loaded is error 364
  bool any_form_visible() const;

  // Before an untrapped error is reported: the display is given back with the last picture left
  // on the normal screen.
  void release_display_for_report();
};

// Thrown by EndProgram and caught by the entry point, which returns the code.
struct ProgramEnd {
  int exit_code = 0;
};

}  // namespace bootduet::forms
