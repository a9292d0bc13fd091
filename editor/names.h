// The names of the editor form, its controls and its menu items, shared by the design table, the
// event table and the handlers, so a misspelt name is a compile error rather than a silent miss.
#pragma once

#include <string_view>

namespace bootduet::editor {

inline constexpr std::string_view kFormName = "Bootduet";

inline constexpr std::string_view kAutoexecBox = "txtAutoexecBat";
inline constexpr std::string_view kConfigBox = "txtConfigSys";
// The labels under the boxes that the Window commands move with them.
inline constexpr std::string_view kAutoexecLabel = "Label3";
inline constexpr std::string_view kConfigLabel = "Label4";
// The labels of the last row, which never move.
inline constexpr std::string_view kAutoexecFooter = "Label1";
inline constexpr std::string_view kConfigFooter = "Label2";

inline constexpr std::string_view kFileMenu = "mnuFile";
inline constexpr std::string_view kSaveItem = "mnuSave";
inline constexpr std::string_view kAboutItem = "mnuAbout";
inline constexpr std::string_view kExitItem = "mnuExit";
inline constexpr std::string_view kWindowMenu = "mnuWindow";
inline constexpr std::string_view kMaxAutoexecItem = "mnuMaxAutoexec";
inline constexpr std::string_view kMaxConfigItem = "mnuMaxConfig";
inline constexpr std::string_view kRestoreItem = "mnuRestore";

}  // namespace bootduet::editor
