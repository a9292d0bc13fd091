#include "forms/controls/widget.h"

#include "forms/controls/command_button.h"
#include "forms/controls/label.h"
#include "forms/controls/text_box.h"

namespace bootduet::forms {

std::unique_ptr<Widget> make_widget(const ControlDesign& design) {
  switch (design.kind) {
    case ControlKind::TextBox:
      return std::make_unique<TextBox>(design);
    case ControlKind::CommandButton:
      return std::make_unique<CommandButton>();
    case ControlKind::Label:
      break;
  }
  return std::make_unique<Label>();
}

}  // namespace bootduet::forms
