/*
 * Turns a control's design into its widget; only TextBox receives the design itself, and a kind
 * that doesn't return inside the switch becomes a Label.
 */
#include "forms/widget.h"

#include "forms/command_button.h"
#include "forms/label.h"
#include "forms/text_box.h"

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
