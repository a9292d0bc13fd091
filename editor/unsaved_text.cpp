/*
 * Compares the boxes with the text last stored and, on any difference, builds both files' bytes in
 * the form a save gives them.
 */
#include "editor/unsaved_text.h"

#include "errors/run_time_error.h"

namespace bootduet::editor {

std::string saved_bytes(std::string_view box_text) {
  std::string bytes(box_text);
  bytes.append("\r\n");
  return bytes;
}

std::optional<FileBytes> unsaved_files(forms::Application& app, const EditorState& state) {
  try {
    forms::Form& form = app.form(kFormName);
    const std::string& autoexec = form.control(kAutoexecBox).text();
    const std::string& config = form.control(kConfigBox).text();
    // Raw box text is compared, before the CR LF is added; one changed box is enough to return
    // both files.
    if (autoexec == state.autoexec_as_stored && config == state.config_as_stored) {
      return std::nullopt;
    }
    return FileBytes{saved_bytes(autoexec), saved_bytes(config)};
  } catch (const RunTimeError&) {
    return std::nullopt;  // the form was never loaded, or is gone: nothing was typed into it
  }
}

}  // namespace bootduet::editor
