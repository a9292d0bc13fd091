/*
 * Builds the editor's form as plain data: one function lays out the boxes, labels and menus, and
 * another pairs that layout with the handlers for its events. Layout and events are joined by name
 * alone, through shared constants, so an item and its binding must use the same one. Building the
 * description runs no handler. Loading and saving get the caller's files, command line and state,
 * while the other handlers get only the application.
 */
#include "editor/bootduet_form.h"

#include <string>
#include <string_view>

#include "editor/handlers.h"

namespace bootduet::editor {

namespace {

constexpr forms::Attr kBlackOnGrey{0, 7};
// For the form itself; the boxes and labels each set black on grey.
constexpr forms::Attr kRedOnGrey{4, 7};

using forms::ControlKind;

// The two boxes: framed, both scroll bars, 21 rows by 39 columns side by side.
forms::ControlDesign text_box(std::string_view name, int left, int tab_index) {
  // Designated initializers must keep the struct's member order, and a member left out, such as
  // the top here, takes its default.
  return {.name = std::string(name),
          .kind = ControlKind::TextBox,
          .left = left,
          .height = 21,
          .width = 39,
          .tab_index = tab_index,
          .tab_stop = true,
          .attr = kBlackOnGrey,
          .scroll_bars = true,
          .frame = true};
}

// The captions under the boxes: one row, centred, black on grey.
forms::ControlDesign label(std::string_view name, int top, int left, int width, std::string caption,
                           int tab_index) {
  return {.name = std::string(name),
          .kind = ControlKind::Label,
          .top = top,
          .left = left,
          .width = width,
          .caption = std::move(caption),
          .tab_index = tab_index,
          .attr = kBlackOnGrey};
}

forms::MenuDesign item(std::string_view name, std::string caption) {
  return {.name = std::string(name), .caption = std::move(caption)};
}

}  // namespace

forms::FormDesign bootduet_design() {
  // The boxes cover columns 0 to 38 and 39 to 77. Tab indexes are unique across boxes and labels
  // but don't follow the listing: boxes 0 and 1, footers 2 and 3, upper labels 4 and 5. The items
  // captioned "-" get no binding in bootduet_form().
  return {
      .name = std::string(kFormName),
      .caption = "Edit CONFIG.SYS and AUTOEXEC.BAT Files",
      .window_state = forms::WindowState::Maximized,
      .top = 3,
      .height = 23,
      .width = 80,
      .frame = forms::FrameStyle::Single,
      .sizable = true,
      .attr = kRedOnGrey,
      .controls =
          {
              // Boxes: name, left, tab index.
              text_box(kAutoexecBox, 0, 0),
              text_box(kConfigBox, 39, 1),
              // Labels: name, top, left, width, caption, tab index.
              label(kAutoexecLabel, 21, 0, 39, "AUTOEXEC.BAT", 4),
              label(kConfigLabel, 21, 39, 39, "CONFIG.SYS", 5),
              label(kAutoexecFooter, 22, 0, 39, "AUTOEXEC.BAT", 2),
              label(kConfigFooter, 22, 39, 38, "CONFIG.SYS", 3),
          },
      .menu =
          {
              {.name = std::string(kFileMenu),
               .caption = "&File",
               .items = {item(kSaveItem, "&Save"), item("mnuSep3", "-"),
                         item(kAboutItem, "About &BOOTDUET 1.02"), item("mnuSep2", "-"),
                         item(kExitItem, "E&xit")}},
              {.name = std::string(kWindowMenu),
               .caption = "&Window",
               .items = {item(kMaxAutoexecItem, "Maximize &AUTOEXEC.BAT"),
                         item(kMaxConfigItem, "Maximize &CONFIG.SYS"),
                         item(kRestoreItem, "&Restore All")}},
          },
  };
}

forms::FormDescription bootduet_form(dos::Files& files, const dos::CommandLine& command_line,
                                     EditorState& state) {
  // The lambdas below capture this by value because they outlive the call; a reference to this
  // local would dangle once the description is returned.
  const EditorServices services{files, command_line, state};
  // Fixes the event to Click, so the form's Load binding is written out in full. Plain functions
  // and capturing lambdas both convert to the handler type.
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
