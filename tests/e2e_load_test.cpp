// Loading: the line rules seen through a load and an unchanged save, the 32767-byte limit, and
// the load error box for files or paths that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "tests/bootduet_run.h"
#include "tests/harness/process.h"

namespace bootduet::e2e {
namespace {

using std::string_literals::operator""s;

struct LineRulesCase {
  const char* name;
  std::string file;
  std::string saved;  // the file after load and an unchanged save: the text and one CR LF
};

// Named in test listings by its name alone.
void PrintTo(const LineRulesCase& c, std::ostream* os) {
  *os << c.name;
}

class LineRules : public ::testing::TestWithParam<LineRulesCase> {};

// Both files get the same bytes, so both readers and writers are checked.
TEST_P(LineRules, LoadAndUnchangedSaveGiveTheseBytes) {
  const auto& c = GetParam();
  ScratchDir tree;
  write_dos_files(tree, c.file, c.file);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(escape_bytes(read_autoexec(tree)), escape_bytes(c.saved));
  EXPECT_EQ(escape_bytes(read_config(tree)), escape_bytes(c.saved));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineRules,
    ::testing::Values(
        LineRulesCase{"TwoCrLfLines", "A\r\nB\r\n", "A\r\nB\r\n\r\n"},
        LineRulesCase{"Empty", "", "\r\n"},
        LineRulesCase{"LastLineWithoutCrLf", "A\r\nB", "A\r\nB\r\n\r\n"},
        LineRulesCase{"NulDropped", "A\0B\0\r\n"s, "AB\r\n\r\n"},
        // A NUL is a byte that can be read, so after it comes one more (empty) line.
        LineRulesCase{"NulAfterTheLastLineGivesAnEmptyLine", "A\r\n\0"s, "A\r\n\r\n\r\n"},
        LineRulesCase{"CtrlZInTheMiddleEndsTheFile",
                      "A\r\nB\x1A"
                      "C\r\nD\r\n",
                      "A\r\nB\r\n\r\n"},
        LineRulesCase{"CtrlZAtTheEnd", "A\r\n\x1A", "A\r\n\r\n"},
        LineRulesCase{"LoneCrEndsALine", "A\rB\r\n", "A\r\nB\r\n\r\n"},
        LineRulesCase{"CrCrLfGivesAnEmptyLine", "A\r\r\nB\r\n", "A\r\n\r\nB\r\n\r\n"},
        LineRulesCase{"LfAloneIsKept", "A\nB\n", "A\nB\n\r\n\r\n"},
        LineRulesCase{"LfCrIsKept", "A\n\rB\n\r", "A\n\rB\n\r\r\n\r\n"},
        // A CR right after a kept LF is an ordinary byte; a later CR ends the line again.
        LineRulesCase{"CrLfAfterAKeptLfIsKept", "A\n\r\nB\rC\r\n", "A\n\r\nB\r\nC\r\n\r\n"},
        LineRulesCase{"BytesPassUnchanged", "\t\xB0\xFF x \r\n", "\t\xB0\xFF x \r\n\r\n"},
        LineRulesCase{"ThousandByteLine", std::string(1000, 'x') + "\r\n",
                      std::string(1000, 'x') + "\r\n\r\n"},
        LineRulesCase{"AllRulesTogether", "A\0B\r\nLONE\rCR\r\r\nLF\nKEPT\r\nEND\x1AIGNORED\r\n"s,
                      "AB\r\nLONE\r\nCR\r\n\r\nLF\nKEPT\r\nEND\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Load, KeptLfShowsAsItsGlyphAndNulIsGone) {
  ScratchDir tree;
  write_dos_files(tree, "LF\nKEPT\0X\r\n"s, "FILES=40\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  const Screen screen = session.capture();
  EXPECT_EQ(screen.text(2, 3, 8), "LF◙KEPTX") << screen.dump();
  EXPECT_EQ(screen.text(41, 3, 8), "FILES=40") << screen.dump();
  EXPECT_TRUE(exit_editor(session));
}

// Lines of 78 characters and CR LF, then one shorter line, to reach `total` bytes exactly.
std::string file_of_size(size_t total) {
  std::string file;
  int number = 0;
  while (total - file.size() >= 80 + 80) {
    std::string line = "REM " + std::to_string(number++);
    line.resize(78, '.');
    file += line + "\r\n";
  }
  const size_t last = total - file.size() - 2;
  file += std::string(last, 'z') + "\r\n";
  return file;
}

TEST(Load, TextOfExactly32767BytesLoadsAndRefusesMore) {
  const std::string file = file_of_size(32767);
  ASSERT_EQ(file.size(), 32767u);
  ScratchDir tree;
  write_dos_files(tree, file, "FILES=40\r\n");
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_EQ(session.capture().text(2, 3, 5), "REM 0");
  // Typing would take the text past the limit: refused whole.
  session.send_text("x");
  session.send_keys({"Enter"});
  ASSERT_TRUE(session.wait_settled());
  EXPECT_EQ(session.capture().text(2, 3, 5), "REM 0") << session.capture().dump();
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), file + "\r\n");
}

TEST(Load, TextOf32768BytesShowsTheLoadError) {
  ScratchDir tree;
  write_dos_files(tree, "ECHO\r\n", file_of_size(32768));
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_load_error(session));
  session.send_keys({"Enter"});
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_autoexec(tree), "ECHO\r\n");
}

// A file another program holds flock(2)'s exclusive lock on, as `flock -x` takes it, could not
// be saved: the load shows its message rather than start an edit that would be lost.
TEST(Load, AnAutoexecAnotherProgramHasLockedExclusivelyShowsTheLoadError) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  const int held = ::open(autoexec_path(tree).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  TmuxSession session(editor_launch(tree));
  ASSERT_TRUE(wait_for_load_error(session));
  EXPECT_FALSE(session.capture().find(kCaption)) << "the editor never shows";
  session.send_keys({"Enter"});
  EXPECT_EQ(session.wait_exit(), 0);
  ::close(held);
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n");
}

// C: is the host root: the scratch directory named the DOS way, with backslashes and read in
// upper case, is found by matching names without regard to case.
TEST(Load, DirectoryTailOnDriveCWithBackslashes) {
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  std::string dos_path = "c:" + tree.path(kDosDir).string();
  std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
  TmuxSession session(bootduet_launch(tree, {dos_path}));
  ASSERT_TRUE(wait_for_editor(session));
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
}

// Shell completion types a separator after a directory: a run of them counts as one.
TEST(Load, APrefixEndingInSeparatorsLoadsAndSavesThatDirectory) {
  for (const std::string& tail : {std::string(kDosDir) + "/", std::string(kDosDir) + "\\\\"}) {
    SCOPED_TRACE(tail);
    ScratchDir tree;
    write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
    TmuxSession session(bootduet_launch(tree, {tail}));
    ASSERT_TRUE(wait_for_editor(session));
    EXPECT_EQ(session.capture().text(2, 3, 9), "@ECHO OFF");
    ASSERT_TRUE(save_and_exit(session));
    EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n\r\n");
    EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
  }
}

// Drive D: is /mnt/d. A private mount namespace puts the tree's DOS directory there, seen by
// this run of the program alone.
TEST(Load, LowerCaseDriveLetterReadsAndSavesThatDrive) {
  if (run_process({"unshare", "-m", "true"}).exit_code != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  ScratchDir tree;
  write_dos_files(tree, "@ECHO OFF\r\n", "FILES=40\r\n");
  Launch launch = bootduet_launch(tree, {});
  launch.argv = {"unshare", "-m", "sh", "-c",
                 "mount -t tmpfs tmpfs /mnt && mkdir /mnt/d && mount --bind " +
                     shell_quote(tree.path(kDosDir)) + " /mnt/d && exec " +
                     shell_quote(bootduet_binary()) + " d:"};
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_editor(session));
  EXPECT_EQ(session.capture().text(2, 3, 9), "@ECHO OFF");
  ASSERT_TRUE(save_and_exit(session));
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n\r\n");
  EXPECT_EQ(read_config(tree), "FILES=40\r\n\r\n");
}

struct LoadFailureCase {
  const char* name;
  bool write_config;
  std::vector<std::string> args;
  const char* close_key;
  const char* why;  // the line on standard error after the box, with its newline
};

// Named in test listings by its name alone.
void PrintTo(const LoadFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, ShowsTheMessageThenEndsWithTheScreenAsBefore) {
  const auto& c = GetParam();
  if (c.args == std::vector<std::string>{"Q:"} && std::filesystem::exists("/mnt/q")) {
    GTEST_SKIP() << "/mnt/q exists here, so drive Q: is not unknown";
  }
  ScratchDir tree;
  tree.write(std::string(kDosDir) + "/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  if (c.write_config) tree.write(std::string(kDosDir) + "/CONFIG.SYS", "FILES=40\r\n");
  Launch launch = bootduet_launch(tree, c.args);
  launch.text_before = "C:\\>bootduet\r\n";
  ScratchDir logs;
  launch.stderr_path = logs.path("stderr");
  TmuxSession session(launch);
  ASSERT_TRUE(wait_for_load_error(session));
  const Screen box = session.capture();
  EXPECT_TRUE(box.find("BOOTDUET")) << "the box's title\n" << box.dump();
  EXPECT_TRUE(box.find("OK")) << box.dump();
  EXPECT_FALSE(box.find(kCaption)) << "the editor never shows\n" << box.dump();
  EXPECT_TRUE(session.running());

  session.send_keys({c.close_key});
  ASSERT_EQ(session.wait_exit(), 0) << session.capture().dump();
  const Screen after = session.capture();
  EXPECT_FALSE(after.alternate_on);
  EXPECT_EQ(after.text(0, 0, 13), "C:\\>bootduet ") << after.dump();
  for (int y = 1; y < after.height(); ++y) EXPECT_TRUE(after.row_is_blank(y)) << after.dump();
  EXPECT_EQ(after.cursor, (Cursor{0, 1, true})) << after.dump();
  EXPECT_EQ(read_autoexec(tree), "@ECHO OFF\r\n");
  // Standard error says why, once the box is closed.
  EXPECT_EQ(logs.read("stderr"), c.why);
}

constexpr const char* kNoConfig =
    "bootduet: BOOT\\config.sys: no such file; name the directory or disk image that holds "
    "AUTOEXEC.BAT and CONFIG.SYS\n";

INSTANTIATE_TEST_SUITE_P(
    Causes, LoadFailure,
    ::testing::Values(LoadFailureCase{"ConfigMissing", false, {kDosDir}, "Enter", kNoConfig},
                      LoadFailureCase{"TrailingBlank",
                                      true,
                                      {std::string(kDosDir) + " "},
                                      "Enter",
                                      "bootduet: BOOT \\autoexec.bat: a name DOS refuses (a "
                                      "blank at either end, a control byte, or one of * ? \" < > "
                                      "|)\n"},
                      LoadFailureCase{"UnknownDrive",
                                      true,
                                      {"Q:"},
                                      "Enter",
                                      "bootduet: Q:\\autoexec.bat: no such drive (X: is /mnt/x); "
                                      "name a directory or a disk image instead\n"},
                      LoadFailureCase{"EscCountsAsOk", false, {kDosDir}, "Escape", kNoConfig}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::e2e
