// The two files' bytes as a save writes them, and whether the boxes hold typing that no load or
// save has put on disk: what the entry point keeps in a rescue copy when the run ends early.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "editor/bootduet_form.h"
#include "forms/controls/application.h"

namespace bootduet::editor {

// What a save writes for a box's text: the text and one CR LF after it.
std::string saved_bytes(std::string_view box_text);

struct FileBytes {
  std::string autoexec_bat;
  std::string config_sys;
};

// Both files as a save would write them now, when either box differs from what was last loaded
// or saved; nothing when neither does, or the editor form is not loaded.
std::optional<FileBytes> unsaved_files(forms::Application& app, const EditorState& state);

}  // namespace bootduet::editor
