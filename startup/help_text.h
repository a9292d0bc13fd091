// The help text that "/?" anywhere in the command tail prints.
#pragma once

#include <string>
#include <string_view>

namespace bootduet::startup {

inline constexpr std::string_view kHelpSwitch = "/?";

// True when the two bytes "/?" stand anywhere in the tail, inside a word included.
bool asks_for_help(std::string_view command_tail);

// The seven lines, each ended by CR LF, as DOS prints them on the console or into a file.
std::string help_text();

}  // namespace bootduet::startup
