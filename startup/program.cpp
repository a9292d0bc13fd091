#include "startup/program.h"

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "about/about_form.h"
#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "editor/load_failure.h"
#include "editor/unsaved_text.h"
#include "errors/run_time_error.h"
#include "forms/controls/application.h"
#include "host/console.h"
#include "host/signals.h"
#include "startup/help_text.h"
#include "startup/rescue_copy.h"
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

std::string signal_cause(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP (the terminal closed, or kill -HUP)";
    default:
      return "signal " + std::to_string(sig);
  }
}

// What the run has to say on standard error once the terminal is given back: the rescue's
// place, and why the load failed.
class EndLines {
 public:
  void add(const std::string& line) { lines_ += line; }
  void write() const {
    if (!lines_.empty()) host::write_stderr(lines_);
  }

 private:
  std::string lines_;
};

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
  EndLines end_lines;

  // Typing that no save wrote goes into a rescue folder before anything can end the run for
  // good; `cause` says why in the folder's note. The ending signals wait meanwhile, so a second
  // one cannot cut the copy short.
  const auto rescue_unsaved = [&](const std::string& cause) noexcept {
    try {
      const auto unsaved = editor::unsaved_files(app, editor_state);
      if (!unsaved) return;
      const host::SignalBlock hold;
      const std::time_t now = std::time(nullptr);
      const RescueFiles rescue{
          unsaved->autoexec_bat, unsaved->config_sys,
          origin_text(command_line.tail(), editor_state.drive_prefix, cause, now)};
      end_lines.add(rescue_line(keep_rescue(rescue_root(state_environment()),
                                            rescue_folder_name(now, ::getpid()), rescue)));
    } catch (...) {
      end_lines.add("bootduet: the unsaved text could not be kept: out of memory\n");
    }
  };
  const auto say_why_load_failed = [&] {
    if (!editor_state.load_failure.empty()) end_lines.add(editor_state.load_failure);
  };

  // Files are given up first, so an unfinished save never replaces anything; then the display
  // is given back and the report goes on the user's own screen.
  const auto end_untrapped = [&](RunTimeError& error) {
    files.abandon_all();
    error.set_module_if_unset(startup_module());
    app.release_display_for_report();
    say_why_load_failed();
    // A reason a layer gave for the error says what the fixed report cannot.
    if (!error.reason().empty()) end_lines.add(editor::reason_line(error.reason()));
    rescue_unsaved("run-time error " + std::to_string(error.number()) + " (" +
                   std::string(error.message()) + ")");
    report_untrapped(error, console);
    end_lines.write();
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
    say_why_load_failed();
    end_lines.write();
    return end.exit_code;
  } catch (RunTimeError& error) {
    return end_untrapped(error);
  } catch (const std::bad_alloc&) {
    RunTimeError error(err::kOutOfMemory);
    return end_untrapped(error);
  } catch (const forms::InputClosed&) {
    // The terminal went away under us: nothing left to show, nothing half-written kept. Its
    // SIGHUPs may be on their way; they wait until the typing is kept.
    host::hold_ending_signals();
    files.abandon_all();
    app.release_display_for_report();
    say_why_load_failed();
    rescue_unsaved("the terminal was closed");
    end_lines.write();
    // Ended as a hangup ends it, at once: nothing of the run is left to wind down, and an exit
    // with the ending signals held would run every exit handler with a hangup pending.
    host::end_by_signal(SIGHUP);
  } catch (const forms::EndRequested& end) {
    // A signal from outside; the display is given back already and the ending signals held.
    files.abandon_all();
    say_why_load_failed();
    rescue_unsaved(signal_cause(end.signal));
    end_lines.write();
    host::end_by_signal(end.signal);
  }
}

}  // namespace bootduet::startup
