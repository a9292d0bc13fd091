#include "startup/program.h"

#include <csignal>
#include <memory>
#include <new>

#include "about/about_form.h"
#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "errors/run_time_error.h"
#include "forms/controls/application.h"
#include "host/console.h"
#include "host/signals.h"
#include "startup/help_text.h"
#include "startup/untrapped_report.h"
#include "terminal/key_wait.h"
#include "terminal/terminal_backend.h"

namespace bootduet::startup {

namespace {

void report_untrapped(const RunTimeError& error, const host::ConsoleState& console) {
  host::write_stdout(untrapped_report(error));
  if (!console.stdin_redirected && !console.stdout_redirected) {
    host::write_stdout("\r\n");
    host::write_stdout(kPressAnyKey);
    terminal::wait_for_key_discarding_typeahead();
    host::write_stdout("\r\n");
  }
}

}  // namespace

int run_program(int argc, const char* const* argv) {
  // The console first: interrupt keys can no longer end the run, signals restore the terminal.
  // The screen itself is not touched until a form or a message box is shown.
  host::install_run_signal_handlers();
  const host::ConsoleState console = host::probe_console();
  const dos::CommandLine command_line(dos::join_arguments(argc, argv));

  dos::Files files;
  editor::EditorState editor_state;
  forms::Application app(std::make_unique<terminal::TerminalBackend>());
  app.describe(editor::bootduet_form(files, command_line, editor_state));
  app.describe(about::about_form());

  // Files are given up first, so an unfinished save never replaces anything; then the display
  // is given back and the report goes on the user's own screen.
  const auto end_untrapped = [&](RunTimeError& error) {
    files.abandon_all();
    error.set_module_if_unset(startup_module());
    app.release_display_for_report();
    report_untrapped(error, console);
    return kExitUntrappedError;
  };

  // Ending writes out whatever is still open before the screen is cleared.
  app.on_end([&files] { files.close_all(); });

  try {
    if (asks_for_help(command_line.tail())) {
      host::write_stdout(help_text());
      app.EndProgram();
    }
    app.LoadForm(editor::kFormName);
    app.ShowModal(editor::kFormName);
    app.EndProgram();
  } catch (const forms::ProgramEnd& end) {
    return end.exit_code;
  } catch (RunTimeError& error) {
    return end_untrapped(error);
  } catch (const std::bad_alloc&) {
    RunTimeError error(err::kOutOfMemory);
    return end_untrapped(error);
  } catch (const forms::InputClosed&) {
    // The terminal went away under us: nothing left to show, nothing half-written kept.
    files.abandon_all();
    return 128 + SIGHUP;
  }
}

}  // namespace bootduet::startup
