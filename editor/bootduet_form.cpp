#include "editor/bootduet_form.h"

#include <string>
#include <string_view>

#include "editor/handlers.h"

namespace bootduet::editor {

namespace {

constexpr forms::Attr kBlackOnGrey{0, 7};
constexpr forms::Attr kRedOnGrey{4, 7};

forms::ControlDesign text_box(std::string_view name, int left, int tab_index) {
  return forms::ControlDesign{.name = std::string(name),
                              .kind = forms::ControlKind::TextBox,
                              .top = 0,
                              .left = left,
                              .height = 21,
                              .width = 39,
                              .tab_index = tab_index,
                              .tab_stop = true,
                              .attr = kBlackOnGrey,
                              .scroll_bars = true,
                              .frame = true};
}

forms::MenuDesign item(std::string_view name, std::string caption) {
  return forms::MenuDesign{std::string(name), std::move(caption), {}};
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
      text_box(kAutoexecBox, 0, 0),
      text_box(kConfigBox, 39, 1),
      forms::label_design(std::string(kAutoexecLabel), 21, 0, 39, "AUTOEXEC.BAT", 4, kBlackOnGrey),
      forms::label_design(std::string(kConfigLabel), 21, 39, 39, "CONFIG.SYS", 5, kBlackOnGrey),
      forms::label_design(std::string(kAutoexecFooter), 22, 0, 39, "AUTOEXEC.BAT", 2, kBlackOnGrey),
      forms::label_design(std::string(kConfigFooter), 22, 39, 38, "CONFIG.SYS", 3, kBlackOnGrey),
  };
  form.menu = {
      {std::string(kFileMenu),
       "&File",
       {item(kSaveItem, "&Save"), item("mnuSep3", "-"), item(kAboutItem, "About &BOOTDUET 1.02"),
        item("mnuSep2", "-"), item(kExitItem, "E&xit")}},
      {std::string(kWindowMenu),
       "&Window",
       {item(kMaxAutoexecItem, "Maximize &AUTOEXEC.BAT"),
        item(kMaxConfigItem, "Maximize &CONFIG.SYS"), item(kRestoreItem, "&Restore All")}},
  };
  return form;
}

forms::FormDescription bootduet_form(dos::Files& files, const dos::CommandLine& command_line,
                                     EditorState& state) {
  const EditorServices services{files, command_line, state};
  const auto click = [](std::string_view source, forms::Handler handler) {
    return forms::EventBinding{
        .source = std::string(source), .event = forms::EventKind::Click, .handler = handler};
  };
  return forms::FormDescription{
      .design = bootduet_design(),
      .module = ModuleName{"BOOTDUET", true},
      .events =
          {
              {.source = std::string(kFormName),
               .event = forms::EventKind::Load,
               .handler = [services](forms::Application& app) { Form_Load(app, services); }},
              click(kSaveItem,
                    [services](forms::Application& app) { mnuSave_Click(app, services); }),
              click(kAboutItem, mnuAbout_Click),
              click(kExitItem, mnuExit_Click),
              click(kMaxAutoexecItem, mnuMaxAutoexec_Click),
              click(kMaxConfigItem, mnuMaxConfig_Click),
              click(kRestoreItem, mnuRestore_Click),
          },
  };
}

}  // namespace bootduet::editor
