// Loading and saving the two files.
#include <new>
#include <string>
#include <utility>

#include "editor/bootduet_form.h"
#include "editor/handlers.h"
#include "editor/load_failure.h"
#include "editor/unsaved_text.h"
#include "errors/run_time_error.h"
#include "errors/string_limit.h"

namespace bootduet::editor {

namespace {

constexpr std::string_view kAutoexecName = "\\autoexec.bat";
constexpr std::string_view kConfigName = "\\config.sys";
constexpr std::string_view kLoadFailure =
    "An error has occurred. AUTOEXEC.BAT and CONFIG.SYS couldn't be loaded. Please check that "
    "these files reside in the directory C:\\ or else specify the proper directory.";

// Reads a file line by line into a box, each line followed by CR LF. The text is gathered first
// and set once: the box holds no more than a string does, so it would refuse the same line that
// crosses the limit here.
void read_into(forms::Control& box, dos::Files& files, const std::string& path,
               std::string& as_stored) {
  std::string text = box.text();
  const int file = files.open_input(path);
  files.append_lines(file, text, kMaxStringLength);
  box.set_text(std::move(text));
  as_stored = box.text();
  files.close_all();
}

// Whatever the cause, one message, and the editor never opens with a partial load.
[[noreturn]] void fail_load(forms::Application& app, const EditorServices& services) {
  services.files.abandon_all();
  app.MsgBox(kLoadFailure, "BOOTDUET");
  app.EndProgram();
}

}  // namespace

void Form_Load(forms::Application& app, const EditorServices& services) {
  forms::Form& form = app.form(kFormName);
  EditorState& state = services.state;
  std::string reading;  // the file being read, for the line that says why a load failed
  try {
    // Both files inside one disk image come from one opening of it, closed when the load ends.
    const dos::Files::ImageHold hold(services.files);
    const std::string tail = services.command_line.tail();
    std::string& prefix = state.drive_prefix;
    prefix = tail.empty() ? "C:" : tail;
    reading = prefix + std::string(kAutoexecName);
    read_into(form.control(kAutoexecBox), services.files, reading, state.autoexec_as_stored);
    reading = prefix + std::string(kConfigName);
    read_into(form.control(kConfigBox), services.files, reading, state.config_as_stored);
  } catch (const RunTimeError& error) {
    state.load_failure = load_failure_line(error, reading);
    fail_load(app, services);
  } catch (const std::bad_alloc&) {
    // Running out of memory is trapped here like every other error of the load; the line that
    // says so may itself find no memory, and the box is shown all the same.
    try {
      state.load_failure = load_failure_line(RunTimeError(err::kOutOfMemory), reading);
    } catch (const std::bad_alloc&) {
      state.load_failure.clear();
    }
    fail_load(app, services);
  }
}

void mnuSave_Click(forms::Application& app, const EditorServices& services) {
  forms::Form& form = app.form(kFormName);
  const std::string& prefix = services.state.drive_prefix;
  dos::Files& files = services.files;

  // AUTOEXEC.BAT is complete on disk before CONFIG.SYS is opened; an error here leaves
  // CONFIG.SYS untouched. Each file is replaced only once its new content is whole. Both files
  // in one disk image go through one opening of it, checked and locked once.
  // Each box counts as stored once its file is closed whole.
  const dos::Files::ImageHold hold(files);
  const std::string autoexec_text = form.control(kAutoexecBox).text();
  const int autoexec = files.open_output(prefix + std::string(kAutoexecName));
  files.write(autoexec, saved_bytes(autoexec_text));
  files.close_all();
  services.state.autoexec_as_stored = autoexec_text;

  const std::string config_text = form.control(kConfigBox).text();
  const int config = files.open_output(prefix + std::string(kConfigName));
  files.write(config, saved_bytes(config_text));
  files.close_all();
  services.state.config_as_stored = config_text;
}

}  // namespace bootduet::editor
