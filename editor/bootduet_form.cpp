#include "editor/bootduet_form.h"

#include <string>

#include "editor/handlers.h"

namespace bootduet::editor {

namespace {

constexpr forms::Attr kBlackOnGrey{0, 7};
constexpr forms::Attr kRedOnGrey{4, 7};

forms::ControlDesign text_box(std::string name, int left, int tab_index) {
  forms::ControlDesign box;
  box.name = std::move(name);
  box.kind = forms::ControlKind::TextBox;
  box.top = 0;
  box.left = left;
  box.height = 21;
  box.width = 39;
  box.tab_index = tab_index;
  box.tab_stop = true;
  box.attr = kBlackOnGrey;
  box.scroll_bars = true;
  box.frame = true;
  return box;
}

forms::MenuDesign item(std::string name, std::string caption) {
  return forms::MenuDesign{std::move(name), std::move(caption), {}};
}

}  // namespace

forms::FormDesign bootduet_design() {
  forms::FormDesign form;
  form.name = std::string(kFormName);
  form.caption = "Edit CONFIG.SYS and AUTOEXEC.BAT Files";
  form.window_state = forms::WindowState::Maximized;
  form.top = 3;
  form.left = 0;
  form.height = 23;
  form.width = 80;
  form.frame = forms::FrameStyle::Single;
  form.sizable = true;
  form.attr = kRedOnGrey;
  form.controls = {
      text_box("txtAutoexecBat", 0, 0),
      text_box("txtConfigSys", 39, 1),
      forms::label_design("Label3", 21, 0, 39, "AUTOEXEC.BAT", 4, kBlackOnGrey),
      forms::label_design("Label4", 21, 39, 39, "CONFIG.SYS", 5, kBlackOnGrey),
      forms::label_design("Label1", 22, 0, 39, "AUTOEXEC.BAT", 2, kBlackOnGrey),
      forms::label_design("Label2", 22, 39, 38, "CONFIG.SYS", 3, kBlackOnGrey),
  };
  form.menu = {
      {"mnuFile",
       "&File",
       {item("mnuSave", "&Save"), item("mnuSep3", "-"), item("mnuAbout", "About &BOOTDUET 1.02"),
        item("mnuSep2", "-"), item("mnuExit", "E&xit")}},
      {"mnuWindow",
       "&Window",
       {item("mnuMaxAutoexec", "Maximize &AUTOEXEC.BAT"),
        item("mnuMaxConfig", "Maximize &CONFIG.SYS"), item("mnuRestore", "&Restore All")}},
  };
  return form;
}

forms::FormDescription bootduet_form(dos::Files& files, const dos::CommandLine& command_line) {
  const EditorServices services{files, command_line};
  using forms::EventKind;
  return forms::FormDescription{
      bootduet_design(),
      ModuleName{"BOOTDUET", true},
      {
          {std::string(kFormName), EventKind::Load,
           [services](forms::Application& app) { Form_Load(app, services); }},
          {"mnuSave", EventKind::Click,
           [services](forms::Application& app) { mnuSave_Click(app, services); }},
          {"mnuAbout", EventKind::Click, mnuAbout_Click},
          {"mnuExit", EventKind::Click, mnuExit_Click},
          {"mnuMaxAutoexec", EventKind::Click, mnuMaxAutoexec_Click},
          {"mnuMaxConfig", EventKind::Click, mnuMaxConfig_Click},
          {"mnuRestore", EventKind::Click, mnuRestore_Click},
      },
  };
}

}  // namespace bootduet::editor
