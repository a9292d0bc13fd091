/*
 * Runs the real editor form modally over a temporary sample tree, with screen and keys supplied by
 * the caller's backend.
 */
#include "bench/editor_run.h"

#include <utility>

#include "bench/sample_tree.h"
#include "dos/command_tail.h"
#include "dos/files.h"
#include "editor/bootduet_form.h"
#include "forms/controls/application.h"

namespace bootduet::bench {

void run_editor_on_full_box(std::unique_ptr<forms::Backend> backend) {
  SampleTree tree(BOOTDUET_SAMPLE_TREE);
  tree.fill_autoexec(32767);
  dos::Files files;
  dos::CommandLine command_line(tree.dir().string());
  forms::Application app(std::move(backend));
  editor::EditorState editor_state;
  app.describe(editor::bootduet_form(files, command_line, editor_state));
  app.LoadForm(editor::kFormName);
  // Ending the program throws ProgramEnd out of ShowModal; it is caught here so the benchmark
  // regains control.
  try {
    app.ShowModal(editor::kFormName);
  } catch (const forms::ProgramEnd&) {
  }
}

}  // namespace bootduet::bench
