/*
 * Finds the help switch by a plain substring search and builds the help text by joining a fixed
 * table of lines.
 */
#include "startup/help_text.h"

#include <array>

namespace bootduet::startup {

bool asks_for_help(std::string_view command_tail) {
  return command_tail.find(kHelpSwitch) != std::string_view::npos;
}

std::string help_text() {
  constexpr std::array<std::string_view, 7> kLines{
      "",
      "Usage: BOOTDUET [drive | /?]",
      "",
      "Use the BOOTDUET program to edit your config.sys and autoexec.bat files.",
      "[Drive] refers to the drive on which your files are stored.",
      "Use the /? option for this help screen.",
      "",
  };
  std::string text;
  // The empty table entries become bare CR LF pairs, which give the blank lines.
  for (const auto line : kLines) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

}  // namespace bootduet::startup
