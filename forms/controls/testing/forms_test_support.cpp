/*
 * Builds the designs and descriptions that the tests hand to an application. make_control fills in
 * a control, the two design functions assemble a form each, and describe_with_log binds handlers
 * that record which source ran. Many expected screen positions in the tests are worked out from
 * these sizes, so changing one here means changing them there.
 */
#include "forms/controls/testing/forms_test_support.h"

namespace bootduet::forms::testing {

ControlDesign make_control(std::string name, ControlKind kind, int top, int left, int height,
                           int width, std::string caption, int tab_index, bool tab_stop) {
  ControlDesign c;
  c.name = std::move(name);
  c.kind = kind;
  c.top = top;
  c.left = left;
  c.height = height;
  c.width = width;
  c.caption = std::move(caption);
  c.tab_index = tab_index;
  c.tab_stop = tab_stop;
  c.attr = Attr{0, 7};
  // Only text boxes get a frame, which takes a cell on each side: a width of 10 leaves 8 for text.
  c.frame = kind == ControlKind::TextBox;
  return c;
}

FormDesign main_design() {
  FormDesign form;
  form.name = "frmMain";
  form.caption = "Main";
  form.window_state = WindowState::Maximized;
  form.top = 3;
  form.left = 0;
  form.height = 23;
  form.width = 80;
  form.frame = FrameStyle::Single;
  form.attr = Attr{4, 7};
  form.controls = {
      make_control("txtLeft", ControlKind::TextBox, 0, 0, 4, 10, "", 0, true),
      make_control("txtRight", ControlKind::TextBox, 0, 10, 4, 10, "", 1, true),
      make_control("lblLeft", ControlKind::Label, 4, 0, 1, 10, "Left", 2, false),
      make_control("cmdGo", ControlKind::CommandButton, 5, 0, 1, 6, "Go", 3, true),
  };
  // The & marks the access letter, so Alt+F and then 'x' choose Exit. A caption of "-" makes a
  // separator.
  form.menu = {
      {"mnuFile",
       "&File",
       {{"mnuOpen", "&Open", {}}, {"mnuSep", "-", {}}, {"mnuQuit", "E&xit", {}}}},
      {"mnuHelp", "&Help", {{"mnuAbout", "&About", {}}}},
  };
  return form;
}

FormDesign dialog_design() {
  FormDesign form;
  form.name = "frmDialog";
  form.caption = "Dialog";
  form.window_state = WindowState::Normal;
  form.top = 1;
  form.left = 2;
  form.height = 7;
  form.width = 20;
  form.frame = FrameStyle::Solid;
  form.attr = Attr{0, 9};
  ControlDesign ok = make_control("cmdOk", ControlKind::CommandButton, 1, 5, 3, 8, "OK", 0, true);
  form.controls = {ok};
  return form;
}

FormDescription describe_with_log(FormDesign design, std::vector<std::string>& log,
                                  std::vector<std::string> sources, std::string module) {
  FormDescription description{std::move(design), ModuleName{std::move(module), false}, {}};
  for (auto& source : sources) {
    // Compared with the name in the description, because design has already been moved from.
    const EventKind kind = source == description.design.name ? EventKind::Load : EventKind::Click;
    // The log is captured by reference and must outlive the handlers; the source is copied, as the
    // loop's strings are gone when they run.
    description.events.push_back(
        EventBinding{source, kind, [&log, source](Application&) { log.push_back(source); }});
  }
  return description;
}

}  // namespace bootduet::forms::testing
