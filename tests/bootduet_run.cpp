/*
 * Drives the real program inside a tmux session, on a scratch directory, and turns what the
 * terminal shows into test results. Files are written first, a Launch then describes the command
 * and terminal size, and the session runs it. The shows_ predicates judge one captured Screen, and
 * the waiting functions repeat such checks until they hold or the time runs out. Steps return an
 * AssertionResult, so a caller passes a failed one straight up with its explanation.
 */
#include "tests/bootduet_run.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace bootduet::e2e {
namespace {

using test_support::read_bytes;

::testing::AssertionResult choose(const TmuxSession& session, const char* alt_key,
                                  const char* item_shown, char letter) {
  // The letter goes out only once the menu is seen, since an earlier one could reach the editor as
  // typed text. item_shown must therefore be text that is not on the screen while the menu is
  // closed.
  session.send_keys({alt_key});
  auto opened = session.wait_for_text(item_shown);
  if (!opened) return opened << "(the menu of " << alt_key << " did not drop down)";
  session.send_keys({std::string(1, letter)});
  // Success means only that the letter was sent; the caller waits for its effect.
  return ::testing::AssertionSuccess();
}

}  // namespace

std::string bootduet_binary() {
  return BOOTDUET_BINARY;
}

std::filesystem::path sample_tree() {
  return BOOTDUET_SAMPLE_TREE;
}

void write_dos_files(const ScratchDir& tree, const std::string& autoexec,
                     const std::string& config) {
  tree.write(std::string(kDosDir) + "/AUTOEXEC.BAT", autoexec);
  tree.write(std::string(kDosDir) + "/CONFIG.SYS", config);
}

std::string sample_file(const std::string& name) {
  // value() throws when the sample cannot be read, so a test stops there instead of comparing
  // against nothing.
  return read_bytes(sample_tree() / name).value();
}

void copy_sample_files(const ScratchDir& tree) {
  write_dos_files(tree, sample_file("AUTOEXEC.BAT"), sample_file("CONFIG.SYS"));
}

std::string autoexec_path(const ScratchDir& tree) {
  return tree.path(std::string(kDosDir) + "/AUTOEXEC.BAT");
}

std::string config_path(const ScratchDir& tree) {
  return tree.path(std::string(kDosDir) + "/CONFIG.SYS");
}

std::optional<std::string> read_autoexec(const ScratchDir& tree) {
  return read_bytes(autoexec_path(tree));
}

std::optional<std::string> read_config(const ScratchDir& tree) {
  return read_bytes(config_path(tree));
}

Launch bootduet_launch(const ScratchDir& tree, std::vector<std::string> args, int width,
                       int height) {
  Launch launch;
  launch.argv = {bootduet_binary()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.working_dir = tree.root();
  launch.width = width;
  launch.height = height;
  return launch;
}

Launch editor_launch(const ScratchDir& tree, int width, int height) {
  // kDosDir is a relative path and is found because the launch runs in the tree's root.
  return bootduet_launch(tree, {kDosDir}, width, height);
}

// Rows count from 0, so a terminal of 23 rows or fewer has no row 23 and the caption alone
// decides; at 25 rows both texts are required.
bool shows_editor(const Screen& screen) {
  // The caption in the top frame line and the AUTOEXEC.BAT label under the boxes (screen row 23).
  return screen.find_in_row(kCaption, 0).has_value() &&
         (screen.height() <= 23 || screen.find_in_row("AUTOEXEC.BAT", 23).has_value());
}

bool shows_load_error(const Screen& screen) {
  // The message is longer than an 80-column row, so a search row by row would miss it.
  return screen.flat_text(0, screen.height() - 1).find(kLoadError) != std::string::npos;
}

bool shows_about_box(const Screen& screen) {
  if (!screen.find_in_row(kAboutCaption, 5)) return false;
  for (int y = 16; y <= 18; ++y) {
    if (screen.find_in_row("OK", y)) return true;
  }
  return false;
}

::testing::AssertionResult wait_for_editor(const TmuxSession& session) {
  return session.wait_until(shows_editor, 5s, "the editor window");
}

::testing::AssertionResult wait_for_load_error(const TmuxSession& session) {
  return session.wait_until(shows_load_error, 5s, "the load error message");
}

::testing::AssertionResult choose_file(const TmuxSession& session, char letter) {
  return choose(session, "M-f", "Save", letter);
}

::testing::AssertionResult choose_window(const TmuxSession& session, char letter) {
  return choose(session, "M-w", "Restore All", letter);
}

::testing::AssertionResult exit_editor(const TmuxSession& session) {
  if (auto chosen = choose_file(session, 'x'); !chosen) return chosen;
  const auto code = session.wait_exit();
  // An empty code, from a program still running, is unequal to 0 and so fails like a wrong exit
  // code.
  if (code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "File > Exit " << (code ? "gave exit code " + std::to_string(*code) : "did not end")
         << "; screen:\n"
         << session.capture().dump();
}

::testing::AssertionResult save_and_exit(const TmuxSession& session) {
  if (auto chosen = choose_file(session, 's'); !chosen) return chosen;
  // Nothing waits for the save itself, but success here means the program has ended, so the files
  // can be compared at once.
  return exit_editor(session);
}

std::string report_pattern(const std::string& message) {
  // The message becomes part of the regular expression unescaped: a dot in it matches any
  // character. An address such as 1A2F:00C4 matches, lower-case hex digits do not.
  return message + " in line 0 of module BOOTDUET at address [0-9A-F]{4}:[0-9A-F]{4}";
}

std::optional<int> report_row(const Screen& screen, const std::string& message) {
  const std::regex re(report_pattern(message));
  for (int y = 0; y < screen.height(); ++y) {
    // Each row is searched alone, so a report wrapped over two rows is not found.
    if (std::regex_search(screen.row(y), re)) return y;
  }
  return std::nullopt;
}

::testing::AssertionResult save_shows_report(const TmuxSession& session,
                                             const std::string& message) {
  if (auto chosen = choose_file(session, 's'); !chosen) return chosen;
  // The condition tests whether a row was found, not its number, so a report in row 0 counts too.
  if (auto seen = session.wait_until(
          [&](const Screen& s) {
            return report_row(s, message) && s.find("Press any key to return to system");
          },
          5s, "the report of " + message);
      !seen) {
    return seen << "; screen:\n" << session.capture().dump();
  }
  // The report's key wait starts once its text is out; a key before that would be dropped.
  return session.wait_settled();
}

::testing::AssertionResult key_ends_report(const TmuxSession& session) {
  session.send_keys({"a"});
  const std::optional<int> code = session.wait_exit();
  if (code == 255) return ::testing::AssertionSuccess();
  // Here -1 stands for a program that did not end.
  return ::testing::AssertionFailure() << "exit code " << code.value_or(-1) << "; screen:\n"
                                       << session.capture().dump();
}

::testing::AssertionResult save_ends_with_report(const TmuxSession& session,
                                                 const std::string& message) {
  if (auto shown = save_shows_report(session, message); !shown) return shown;
  return key_ends_report(session);
}

void EditorTest::SetUp() {
  // The files must be in place before the launch, because the program loads them as it starts.
  copy_sample_files(tree_);
  start_editor();
}

void EditorTest::start_editor() {
  session_ = std::make_unique<TmuxSession>(editor_launch(tree_));
  // A failure returns with screen_ still null; as a fatal failure during SetUp, it also keeps the
  // test body from running.
  ASSERT_TRUE(wait_for_editor(*session_));
  screen_ = std::make_unique<Screen>(session_->capture());
}

bool is_frame_glyph(char32_t ch) {
  return ch >= 0x2500 && ch <= 0x259F;
}

::testing::AssertionResult wait_for_file(const std::string& path, const std::string& bytes,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now_bytes = read_bytes(path);
    // A missing or half-written file compares unequal and is read again. The deadline is checked
    // after the read, so even a zero timeout gets one try.
    if (now_bytes == bytes) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << path << " holds " << escape_bytes(now_bytes)
                                           << ", expected " << escape_bytes(bytes);
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace bootduet::e2e
