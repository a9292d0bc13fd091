// The editor form Bootduet: its design table, menu tree and event table, bound to the handlers
// that load, save and arrange the two files.
#pragma once

#include <string>

#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/names.h"
#include "forms/controls/design.h"

namespace bootduet::editor {

// What the editor's handlers keep between them: the drive and directory the files were loaded
// from, which the save writes back to; each box's text as it was last loaded or saved, to tell
// typing that is on disk nowhere yet; and after a failed load, why it failed.
struct EditorState {
  std::string drive_prefix;
  std::string autoexec_as_stored;
  std::string config_as_stored;
  // The line for standard error once the load message is closed: which file, what is wrong,
  // what to do. Empty while no load failed.
  std::string load_failure;
};

// The handlers reach the files, the command tail and their state through these; all three
// outlive the form.
forms::FormDescription bootduet_form(dos::Files& files, const dos::CommandLine& command_line,
                                     EditorState& state);

// The design alone, for tests that look at the form without its handlers.
forms::FormDesign bootduet_design();

}  // namespace bootduet::editor
