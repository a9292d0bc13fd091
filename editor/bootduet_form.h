// The editor form Bootduet: its design table, menu tree and event table, bound to the handlers
// that load, save and arrange the two files.
#pragma once

#include <string_view>

#include "dos/command_tail.h"
#include "dos/files.h"
#include "forms/design.h"

namespace bootduet::editor {

inline constexpr std::string_view kFormName = "Bootduet";

// The handlers reach the files and the command tail through these; both outlive the form.
forms::FormDescription bootduet_form(dos::Files& files, const dos::CommandLine& command_line);

// The design alone, for tests that look at the form without its handlers.
forms::FormDesign bootduet_design();

}  // namespace bootduet::editor
