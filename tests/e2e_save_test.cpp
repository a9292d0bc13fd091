// Saving: edits reach both files, and every failure ends the program with the untrapped-error
// report and exit code 255 while the files on disk stay whole.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <regex>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

// Directory iteration has no defined order, so the names are sorted before a test compares the
// whole vector with a literal list. Such a comparison also catches stray files. Sorting is by byte
// value, which puts upper case before lower case.
std::vector<std::string> directory_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// File > Save ends in the report of `message` on the user's own screen, above the key prompt.
void expect_report_and_key_wait(const TmuxSession& session, const std::string& message) {
  ASSERT_TRUE(save_shows_report(session, message));
  const Screen screen = session.capture();
  const auto row = report_row(screen, message);
  ASSERT_TRUE(row) << screen.dump();
  EXPECT_GT(screen.find("Press any key to return to system")->y, *row) << screen.dump();
  EXPECT_FALSE(screen.alternate_on) << "the report stays on the normal screen";
  EXPECT_FALSE(screen.find("AUTOEXEC.BAT")) << "no editor picture under it\n" << screen.dump();

  EXPECT_TRUE(session.running()) << "the report waits for a key";
  EXPECT_TRUE(key_ends_report(session));
}

TEST(Save, EditsInBothBoxesReachTheFilesAndASecondSaveWritesTheSame) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\nBUFFERS=20\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  // Enter splits the first line after "REM A", which pushes "@ECHO OFF" from screen row 3 to row
  // 4. Tab then moves to the other box, whose caret is on FILES=40, and deleting that line brings
  // BUFFERS=20 up to row 3.
  session.send_text("REM A");
  session.send_keys({"Enter", "Tab", "C-y"});  // Ctrl+Y: the CONFIG.SYS file gets shorter
  ASSERT_TRUE(session.wait_until([](const Screen& s) { return s.text(41, 3, 10) == "BUFFERS=20"; },
                                 5s, "both edits"));
  EXPECT_EQ(session.capture().text(2, 4, 9), "@ECHO OFF");

  // A save adds one CR LF to the box's text: a file that ended in one CR LF comes back ending in
  // two. The second save writes the same bytes because it starts from the box, not from the file
  // already saved.
  const std::string autoexec = "REM A\r\n@ECHO OFF\r\n\r\n";
  const std::string config = "BUFFERS=20\r\n\r\n";
  ASSERT_TRUE(choose_file(session, 's'));
  // The editor keeps running after this save, so the test polls the files instead of reading them
  // once.
  EXPECT_TRUE(wait_for_file(autoexec_path(tree), autoexec));
  EXPECT_TRUE(wait_for_file(config_path(tree), config));
  // Saving leaves the boxes as they were.
  EXPECT_EQ(session.capture().text(2, 3, 5), "REM A");

  // Spoiling the file makes the second save visible. Without this, the comparisons below would
  // hold even if that save wrote nothing.
  tree.write(std::string(kDosDir) + "/AUTOEXEC.BAT", "changed behind the editor");
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(escape_bytes(read_autoexec(tree)), escape_bytes(autoexec));
  EXPECT_EQ(escape_bytes(read_config(tree)), escape_bytes(config));
}

// Loaded under lower-case names, as a Linux tool might have written them: the deleted one comes
// back in upper case, as DOS writes a name it creates; the other keeps its spelling.
TEST(Save, ADeletedFileIsCreatedAgainInUpperCase) {
  ScratchDir tree;
  tree.write(std::string(kDosDir) + "/autoexec.bat", "@ECHO OFF\r\n");
  tree.write(std::string(kDosDir) + "/config.sys", "FILES=40\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  // Removed only after loading, so the text now exists in the editor alone.
  std::filesystem::remove(tree.path(std::string(kDosDir) + "/autoexec.bat"));
  ASSERT_TRUE(save_and_exit(session));
  // The full listing also shows that no second spelling, such as CONFIG.SYS beside config.sys, was
  // created.
  EXPECT_EQ(directory_names(tree.path(kDosDir)),
            (std::vector<std::string>{"AUTOEXEC.BAT", "config.sys"}));
  EXPECT_EQ(tree.read(std::string(kDosDir) + "/AUTOEXEC.BAT"), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(tree.read(std::string(kDosDir) + "/config.sys"), "FILES=40\r\n\r\n");
}

// Another program deletes the loaded AUTOEXEC.BAT and writes it again as autoexec.bat: to DOS
// that is the same name, so the save writes into it under that spelling and makes no second file.
TEST(Save, AFileMadeAgainInLowerCaseIsSavedIntoUnderItsNewSpelling) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  std::filesystem::remove(autoexec_path(tree));
  tree.write(std::string(kDosDir) + "/autoexec.bat", "WRITTEN BY ANOTHER PROGRAM\r\n");
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(directory_names(tree.path(kDosDir)),
            (std::vector<std::string>{"CONFIG.SYS", "autoexec.bat"}));
  EXPECT_EQ(tree.read(std::string(kDosDir) + "/autoexec.bat"), "@ECHO OFF\r\n\r\n");
}

TEST(Save, KeepsEachFilesModeAndWritesThroughASymbolicLink) {
  namespace fs = std::filesystem;
  ScratchDir tree;
  write_dos_files(tree, "unused", "FILES=40\r\n");
  tree.write("real/AUTOEXEC.REAL", "@ECHO OFF\r\n");
  // The plain file just written has to go first, since a link cannot be created under a name that
  // is taken.
  fs::remove(autoexec_path(tree));
  // A relative target is resolved from the directory holding the link, hence the leading "..".
  fs::create_symlink("../real/AUTOEXEC.REAL", autoexec_path(tree));
  // The two modes differ (0640 and 0600), so a save that gave both files one fixed mode would fail
  // at least one check.
  const auto rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(tree.path("real/AUTOEXEC.REAL"), rw_r);
  fs::permissions(config_path(tree), rw);

  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(save_and_exit(session));
  // A save that renamed a new file over this path would leave a regular file here and the old text
  // in the target.
  ASSERT_TRUE(fs::is_symlink(autoexec_path(tree)));
  EXPECT_EQ(fs::read_symlink(autoexec_path(tree)), "../real/AUTOEXEC.REAL");
  EXPECT_EQ(tree.read("real/AUTOEXEC.REAL"), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(fs::status(tree.path("real/AUTOEXEC.REAL")).permissions(), rw_r);
  EXPECT_EQ(fs::status(config_path(tree)).permissions(), rw);
  // No temporary file may remain beside the link's target either.
  EXPECT_EQ(directory_names(tree.path("real")), std::vector<std::string>{"AUTOEXEC.REAL"});
}

TEST(Save, ReadOnlyAutoexecIsAPathFileAccessErrorAndConfigIsUntouched) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  std::filesystem::permissions(autoexec_path(tree), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("X");
  expect_report_and_key_wait(session, "Path/File access error");
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n");
  // A written CONFIG.SYS would have gained a second CR LF, so the unchanged text proves that the
  // save stopped before it.
  EXPECT_EQ(read_config(tree), "FILES=40\r\n");
}

TEST(Save, DirectoryRemovedUnderTheProgramIsPathNotFound) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  std::filesystem::remove_all(tree.path(kDosDir));
  expect_report_and_key_wait(session, "Path not found");
  // The save must not create the missing directory again.
  EXPECT_FALSE(std::filesystem::exists(tree.path(kDosDir)));
}

TEST(Save, WithOutputRedirectedTheReportGoesToTheFileAndNoKeyIsAwaited) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  std::filesystem::permissions(autoexec_path(tree), std::filesystem::perms::owner_read);
  Launch launch = editor_launch(tree);
  launch.stdout_path = tree.path("report.txt");
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(choose_file(session, 's'));
  // No key is sent after the save is chosen, so an exit within the wait shows that none was
  // awaited.
  ASSERT_EQ(session.wait_exit(), 255) << session.capture().dump();
  const auto report = tree.read("report.txt");
  ASSERT_TRUE(report);
  // regex_match has to cover the whole file, so editor output or a key prompt mixed into the
  // report would fail it.
  EXPECT_TRUE(std::regex_match(
      *report, std::regex("\r\n" + report_pattern("Path/File access error") + "\r\n")))
      << escape_bytes(report);
  EXPECT_FALSE(session.capture().find("Press any key")) << session.capture().dump();
  EXPECT_EQ(read_config(tree), "FILES=40\r\n");
}

// The report stands on the user's own screen, under what the shell showed before the run,
// whole (wrapped where the terminal is narrow), in the terminal's own colours, with no trace of
// the editor; after the key the shell's prompt starts on a clean line below it. The caret's
// place in the editor makes no difference.
TEST(Save, TheReportStandsWholeOnTheUsersScreenAndThePromptStartsBelowIt) {
  struct Case {
    int width;
    std::vector<std::string> keys;  // where the caret stands when the save fails
  };
  const Case cases[] = {
      {80, {"Down", "Down", "Down", "End"}},
      {80, {"Tab", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "End"}},
      {40, {}},
  };
  std::string lines;
  for (int i = 0; i < 15; ++i) lines += "REM LINE " + std::to_string(i) + "\r\n";
  for (const Case& c : cases) {
    ScratchDir tree;
    write_dos_files(tree, lines, lines);
    std::filesystem::permissions(autoexec_path(tree), std::filesystem::perms::owner_read);
    Launch launch = editor_launch(tree);
    launch.width = c.width;
    launch.text_before = "C:\\>bootduet\r\n";
    TmuxSession session(launch);
    ASSERT_TRUE(wait_for_editor(session));
    for (const std::string& k : c.keys) session.send_keys({k});
    ASSERT_TRUE(session.wait_settled());
    ASSERT_TRUE(choose_file(session, 's'));
    // The key wait starts once the report is out; a key before that would be dropped.
    ASSERT_TRUE(session.wait_for_text("Press any key to return to system"));
    ASSERT_TRUE(session.wait_settled());
    ASSERT_TRUE(key_ends_report(session)) << c.width;

    const Screen after = session.capture();
    const auto row = [&after](int y) {
      std::string text = after.row(y);
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    EXPECT_FALSE(after.alternate_on);
    EXPECT_EQ(row(0), "C:\\>bootduet");
    // The report's own CR LF leaves a blank line under the shell's, then its one line, wrapped
    // as the terminal wraps it.
    EXPECT_TRUE(after.row_is_blank(1)) << after.dump();
    const int line_rows = c.width == 80 ? 1 : 2;
    std::string message;
    for (int y = 2; y < 2 + line_rows; ++y) message += row(y);
    EXPECT_TRUE(std::regex_match(message, std::regex(report_pattern("Path/File access error"))))
        << c.width << "\n"
        << after.dump();
    EXPECT_TRUE(after.row_is_blank(2 + line_rows)) << after.dump();
    EXPECT_EQ(row(3 + line_rows), "Press any key to return to system") << after.dump();
    EXPECT_EQ(after.cursor, (Cursor{0, 4 + line_rows, true})) << "the prompt's clean line\n"
                                                              << after.dump();
    for (int y = 4 + line_rows; y < after.height(); ++y) {
      EXPECT_TRUE(after.row_is_blank(y)) << "row " << y << "\n" << after.dump();
    }
    for (int y = 0; y < after.height(); ++y) {
      for (int x = 0; x < after.width(); ++x) {
        const Cell& cell = after.at(x, y);
        ASSERT_TRUE(cell.fg == kDefaultColour && cell.bg == kDefaultColour) << x << "," << y << "\n"
                                                                            << after.dump_colours();
      }
    }
  }
}

// Keys come from the terminal whatever standard input is; with it redirected the report awaits
// no key.
TEST(Save, WithInputRedirectedTheEditorWorksAndTheReportAwaitsNoKey) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  std::filesystem::permissions(autoexec_path(tree), std::filesystem::perms::owner_read);
  Launch launch = editor_launch(tree);
  launch.stdin_path = "/dev/null";
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  session.send_text("typed");
  // Reaching the box proves that the end of file on standard input neither ended the editor nor
  // blocked its keys.
  ASSERT_TRUE(session.wait_for_text("typed@ECHO OFF"));
  ASSERT_TRUE(choose_file(session, 's'));
  ASSERT_EQ(session.wait_exit(), 255) << session.capture().dump();
  const Screen screen = session.capture();
  EXPECT_TRUE(report_row(screen, "Path/File access error")) << screen.dump();
  EXPECT_FALSE(screen.find("Press any key")) << screen.dump();
  EXPECT_FALSE(screen.alternate_on);
}

// A tiny tmpfs mounted on the DOS directory, unmounted when the test ends.
class TinyDisk {
 public:
  // The mount point must exist before mounting. A refused mount does not throw but is recorded,
  // and callers must check mounted() before fill(), which would otherwise write to the disk
  // underneath until that is full.
  explicit TinyDisk(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyDisk() {
    // A lazy unmount succeeds even while something still holds the directory open.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Writes a file until the disk refuses more.
  void fill(const std::string& name) const {
    std::ofstream filler(dir_ / name, std::ios::binary);
    const std::string block(1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }

 private:
  std::filesystem::path dir_;
  // Stays false unless the mount succeeds, so the destructor never unmounts what this object did
  // not mount.
  bool mounted_ = false;
};

TEST(Save, FullDiskIsDiskFullAndLeavesTheOldFileWhole) {
  ScratchDir tree;
  // Declared after the tree, so it is destroyed and unmounted before the tree is.
  const TinyDisk disk(tree.path(kDosDir));
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string autoexec = std::string(5000, 'A') + "\r\n";
  // Both files must be written before the filler, which leaves no room for them.
  write_dos_files(tree, autoexec, "FILES=40\r\n");
  disk.fill("FILLER");

  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  expect_report_and_key_wait(session, "Disk full");
  // Even without an edit a completed save would have added a CR LF, so equality means the old file
  // was not replaced.
  EXPECT_EQ(read_autoexec(tree), autoexec);
  EXPECT_EQ(read_config(tree), "FILES=40\r\n");
  EXPECT_EQ(directory_names(tree.path(kDosDir)),
            (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS", "FILLER"}))
      << "no half-written new file is left behind";
}

}  // namespace
}  // namespace bootduet::e2e
