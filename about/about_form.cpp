#include "about/about_form.h"

#include <string>

#include "forms/application.h"

namespace bootduet::about {

namespace {

constexpr forms::Attr kBlackOnLightBlue{0, 9};

// Each text line of the box spans inside columns 4 to 55.
forms::ControlDesign line(std::string name, int top, std::string caption, int tab_index) {
  return forms::label_design(std::move(name), top, 4, 52, std::move(caption), tab_index,
                             kBlackOnLightBlue);
}

forms::FormDesign about_design() {
  forms::FormDesign form;
  form.name = std::string(kFormName);
  form.caption = "About BOOTDUET 1.02";
  form.window_state = forms::WindowState::Normal;
  form.top = 5;
  form.left = 8;
  form.height = 16;
  form.width = 61;
  form.frame = forms::FrameStyle::Solid;
  form.sizable = false;
  form.attr = kBlackOnLightBlue;

  forms::ControlDesign ok;
  ok.name = std::string(kOkButton);
  ok.kind = forms::ControlKind::CommandButton;
  ok.top = 10;
  ok.left = 23;
  ok.height = 3;
  ok.width = 12;
  ok.caption = "OK";
  ok.tab_index = 0;
  ok.tab_stop = true;
  ok.attr = forms::Attr{0, 7};

  // The makers are credited as the project, with no invented person or address.
  form.controls = {
      ok,
      line("lblProgram", 1, "BOOTDUET 1.02 for MS-DOS", 1),
      line("lblName", 3, "Written by the BOOTDUET project", 2),
      line("lblOther", 4, "Source and issue tracker: see the README", 3),
      line("Label1", 5, "Made for everyone who keeps DOS machines alive", 4),
  };
  return form;
}

}  // namespace

void cmdOk_Click(forms::Application& app) {
  app.UnloadForm(kFormName);
}

forms::FormDescription about_form() {
  return forms::FormDescription{
      about_design(),
      ModuleName{"ABOUT", false},
      {{std::string(kOkButton), forms::EventKind::Click, cmdOk_Click}},
  };
}

}  // namespace bootduet::about
