// The File menu's Exit and About, and the Window menu's three arrangements.
#include "editor/bootduet_form.h"
#include "editor/handlers.h"

namespace bootduet::editor {

namespace {

// The About box is its own module; the editor only knows it by name.
constexpr std::string_view kAboutForm = "frmAbout";

}  // namespace

void mnuExit_Click(forms::Application& app) {
  app.EndProgram();
}

void mnuAbout_Click(forms::Application& app) {
  app.ShowModal(kAboutForm);
}

int half_to_even(int width) {
  const int half = width / 2;
  if (width % 2 == 0) {
    return half;
  }
  return half % 2 == 0 ? half : half + 1;
}

// The steps below run in this order on purpose: every value set is read back from the control,
// so the layout follows whatever the forms layer actually applied.
void mnuMaxAutoexec_Click(forms::Application& app) {
  forms::Form& form = app.form(kFormName);
  forms::Control& autoexec = form.control(kAutoexecBox);
  forms::Control& label = form.control(kAutoexecLabel);
  form.control(kConfigBox).set_visible(false);
  autoexec.set_width(form.width() - 2);
  autoexec.set_visible(true);
  label.set_width(form.width() - 2);
  label.set_visible(true);
  form.control(kConfigLabel).set_visible(false);
}

void mnuMaxConfig_Click(forms::Application& app) {
  forms::Form& form = app.form(kFormName);
  forms::Control& config = form.control(kConfigBox);
  forms::Control& label = form.control(kConfigLabel);
  form.control(kAutoexecBox).set_visible(false);
  config.set_width(form.width() - 2);
  config.set_left(0);
  config.set_visible(true);
  label.set_width(form.width() - 2);
  label.set_left(0);
  label.set_visible(true);
  form.control(kAutoexecLabel).set_visible(false);
}

void mnuRestore_Click(forms::Application& app) {
  forms::Form& form = app.form(kFormName);
  forms::Control& config = form.control(kConfigBox);
  forms::Control& autoexec = form.control(kAutoexecBox);
  forms::Control& label3 = form.control(kAutoexecLabel);
  forms::Control& label4 = form.control(kConfigLabel);

  // All four are hidden before anything moves, so no overlap is ever drawn.
  config.set_visible(false);
  autoexec.set_visible(false);
  label3.set_visible(false);
  label4.set_visible(false);

  autoexec.set_width(half_to_even(form.width() - 2));
  config.set_width(autoexec.width());
  autoexec.set_left(0);
  config.set_left(autoexec.width());
  label3.set_left(autoexec.left());
  label4.set_left(config.left());
  label3.set_width(autoexec.width());
  label4.set_width(config.width());

  config.set_visible(true);
  autoexec.set_visible(true);
  label3.set_visible(true);
  label4.set_visible(true);
}

}  // namespace bootduet::editor
