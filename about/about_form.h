// The About box frmAbout: the program's name and version and its makers, closed by its OK button.
#pragma once

#include <string_view>

#include "forms/controls/design.h"

namespace bootduet::about {

inline constexpr std::string_view kFormName = "frmAbout";
// Its one button, named by the design table and the event table alike.
inline constexpr std::string_view kOkButton = "cmdOk";

forms::FormDescription about_form();

void cmdOk_Click(forms::Application& app);

}  // namespace bootduet::about
