// The line on standard error after a failed load: which file, why it did not load, what to do.
// The message box says the same few words for every cause; this line tells them apart.
#pragma once

#include <string>
#include <string_view>

#include "errors/run_time_error.h"

namespace bootduet::editor {

// "bootduet: <file>: <why>; <what to do>". The error's own reason when it has one, else one
// made from its number for `file`, the DOS path whose reading failed.
std::string load_failure_line(const RunTimeError& error, std::string_view file);

// "bootduet: <reason>", for an untrapped error that carries one. Control bytes a reason may
// carry from a file (a backing file's name) are shown as '?', so none reaches the terminal.
std::string reason_line(std::string_view reason);

}  // namespace bootduet::editor
