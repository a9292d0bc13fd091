/*
 * Builds the About box as plain data and supplies the code that closes it. The caller hands the
 * result of about_form to Application::describe, then shows the form by kFormName; a click on OK
 * comes back to cmdOk_Click, which unloads it.
 */
#include "about/about_form.h"

#include <string>

#include "forms/controls/application.h"

namespace bootduet::about {

namespace {

// Foreground first, then background: 0 on 9.
constexpr forms::Attr kBlackOnLightBlue{0, 9};

// Each text line of the box spans inside columns 4 to 55.
forms::ControlDesign line(std::string name, int top, std::string caption, int tab_index) {
  return {.name = std::move(name),
          .kind = forms::ControlKind::Label,
          .top = top,
          .left = 4,
          .width = 52,
          .caption = std::move(caption),
          .tab_index = tab_index,
          .attr = kBlackOnLightBlue};
}

// Left 8 and width 61 put the frame on screen columns 8 to 68. OK has tab index 0, ahead of the
// labels, and is the one control given a tab stop.
forms::FormDesign about_design() {
  // The makers are credited as the project, with no invented person or address.
  return {
      .name = std::string(kFormName),
      .caption = "About BOOTDUET 1.02",
      .window_state = forms::WindowState::Normal,
      .top = 5,
      .left = 8,
      .height = 16,
      .width = 61,
      .frame = forms::FrameStyle::Solid,
      .sizable = false,
      .attr = kBlackOnLightBlue,
      .controls =
          {
              {.name = std::string(kOkButton),
               .kind = forms::ControlKind::CommandButton,
               .top = 10,
               .left = 23,
               .height = 3,
               .width = 12,
               .caption = "OK",
               .tab_index = 0,
               .tab_stop = true,
               .attr = forms::Attr{0, 7}},
              // Text lines: name, top, caption, tab index.
              line("lblProgram", 1, "BOOTDUET 1.02 for MS-DOS", 1),
              line("lblName", 3, "Written by the BOOTDUET project", 2),
              line("lblOther", 4, "Source and issue tracker: see the README", 3),
              line("Label1", 5, "Made for everyone who keeps DOS machines alive", 4),
          },
  };
}

}  // namespace

// Unloads rather than hides, so app.form(kFormName) throws until the box is shown again.
void cmdOk_Click(forms::Application& app) {
  app.UnloadForm(kFormName);
}

// The event's source must equal the button's name in the design, hence kOkButton in both.
forms::FormDescription about_form() {
  return {
      .design = about_design(),
      .module = ModuleName{"ABOUT", false},
      .events = {{.source = std::string(kOkButton),
                  .event = forms::EventKind::Click,
                  .handler = cmdOk_Click}},
  };
}

}  // namespace bootduet::about
