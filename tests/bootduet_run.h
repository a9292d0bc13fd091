// Running the real bootduet binary on a scratch DOS tree and driving it as a user would: the
// shared texts, the files of the tree, and waiting for the screens the program shows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/tmux_session.h"
#include "tests/support/escape_bytes.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::e2e {

using test_support::escape_bytes;
using test_support::ScratchDir;

inline constexpr const char* kCaption = "Edit CONFIG.SYS and AUTOEXEC.BAT Files";
inline constexpr const char* kLoadError =
    "An error has occurred. AUTOEXEC.BAT and CONFIG.SYS couldn't be loaded. Please check that "
    "these files reside in the directory C:\\ or else specify the proper directory.";
inline constexpr const char* kAboutCaption = "About BOOTDUET 1.02";
// The tree's DOS directory, given on the command line in lower case as a user would type it.
inline constexpr const char* kDosDir = "boot";

std::string bootduet_binary();
std::filesystem::path sample_tree();  // the bundled examples/dosroot

// Writes boot/AUTOEXEC.BAT and boot/CONFIG.SYS with exactly these bytes.
void write_dos_files(const ScratchDir& tree, const std::string& autoexec,
                     const std::string& config);
void copy_sample_files(const ScratchDir& tree);
std::string sample_file(const std::string& name);
std::optional<std::string> read_autoexec(const ScratchDir& tree);
std::optional<std::string> read_config(const ScratchDir& tree);
std::string autoexec_path(const ScratchDir& tree);
std::string config_path(const ScratchDir& tree);

// bootduet with these arguments, in the tree's root as working directory.
Launch bootduet_launch(const ScratchDir& tree, std::vector<std::string> args, int width = 80,
                       int height = 25);
// bootduet boot, on a terminal of this size.
Launch editor_launch(const ScratchDir& tree, int width = 80, int height = 25);

bool shows_editor(const Screen& screen);
bool shows_load_error(const Screen& screen);
// The About box drawn whole: its caption in screen row 5 and its OK button in rows 16-18. The
// caption alone is no sign of it, since the File menu's item "About BOOTDUET 1.02" stands in
// row 5 too.
bool shows_about_box(const Screen& screen);
::testing::AssertionResult wait_for_editor(const TmuxSession& session);
::testing::AssertionResult wait_for_load_error(const TmuxSession& session);

// Opens the File menu (Alt+F) or the Window menu (Alt+W), waits for it to drop down and chooses
// the item by its access letter.
::testing::AssertionResult choose_file(const TmuxSession& session, char letter);
::testing::AssertionResult choose_window(const TmuxSession& session, char letter);

// The untrapped-error report of `message` with its address, as a pattern, and the screen row
// that shows it.
std::string report_pattern(const std::string& message);
std::optional<int> report_row(const Screen& screen, const std::string& message);
// File > Save, then the report of `message` and the key prompt, settled: the key wait has begun.
::testing::AssertionResult save_shows_report(const TmuxSession& session,
                                             const std::string& message);
// A key ends the report's wait, and the program with exit code 255.
::testing::AssertionResult key_ends_report(const TmuxSession& session);
// Both: a save that ends in the report of `message`.
::testing::AssertionResult save_ends_with_report(const TmuxSession& session,
                                                 const std::string& message);

// File > Save, then File > Exit; true when the program then ended with exit code 0.
::testing::AssertionResult save_and_exit(const TmuxSession& session);
::testing::AssertionResult exit_editor(const TmuxSession& session);

// U+2500 to U+259F: the box-drawing and block glyphs that frames and scroll bars are made of.
bool is_frame_glyph(char32_t ch);

// A fixture: the editor up on the sample files with its first picture kept. A fixture on files
// of its own writes them in its SetUp and then calls start_editor.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void start_editor();

  ScratchDir tree_;
  std::unique_ptr<TmuxSession> session_;
  std::unique_ptr<Screen> screen_;  // the editor's first picture
};

// Waits until the file holds these bytes (a save has no visible sign on the screen).
::testing::AssertionResult wait_for_file(const std::string& path, const std::string& bytes,
                                         std::chrono::milliseconds timeout = 5s);

}  // namespace bootduet::e2e
