// The editor form's event handlers, each named after its control and event.
#pragma once

#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "forms/controls/application.h"

namespace bootduet::editor {

// What the handlers need beyond the forms layer.
struct EditorServices {
  dos::Files& files;
  const dos::CommandLine& command_line;
  EditorState& state;
};

void Form_Load(forms::Application& app, const EditorServices& services);
void mnuSave_Click(forms::Application& app, const EditorServices& services);
void mnuExit_Click(forms::Application& app);
void mnuAbout_Click(forms::Application& app);
void mnuMaxAutoexec_Click(forms::Application& app);
void mnuMaxConfig_Click(forms::Application& app);
void mnuRestore_Click(forms::Application& app);

// Half of the inside width, a half going to the even neighbour (38.5 -> 38, 39.5 -> 40).
int half_to_even(int width);

}  // namespace bootduet::editor
