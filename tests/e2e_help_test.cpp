// The help switch: "/?" anywhere in the command tail prints the help text and ends with 0.
#include <gtest/gtest.h>

#include "tests/bootduet_run.h"

namespace bootduet::e2e {
namespace {

// Holds the expected help text once as exact bytes and compares it with redirected output; two
// further tests check how it looks on a terminal, with room below and while scrolling. Two
// parameterized suites share one case type: command tails that must print the help, and near
// misses that must start the editor.
constexpr std::string_view kHelpBytes =
    "\r\n"
    "Usage: BOOTDUET [drive | /?]\r\n"
    "\r\n"
    "Use the BOOTDUET program to edit your config.sys and autoexec.bat files.\r\n"
    "[Drive] refers to the drive on which your files are stored.\r\n"
    "Use the /? option for this help screen.\r\n"
    "\r\n";
// Guards the literal against an accidental edit: 198 visible characters in four lines plus seven
// CR LF pairs, 14 bytes, make 212.
static_assert(kHelpBytes.size() == 212);

// The name also becomes the last part of the test's name, so it must be unique within its suite
// and hold only letters, digits and underscores.
struct TailCase {
  const char* name;
  std::vector<std::string> args;
};

// Named in test listings by its name alone.
void PrintTo(const TailCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds nothing to the base, but keeps these cases apart from EditorTail's, since every TEST_P of a
// fixture runs with all the values given to that fixture.
class HelpTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(HelpTail, RedirectedGivesExactlyTheHelpBytes) {
  ScratchDir tree;
  Launch launch = bootduet_launch(tree, GetParam().args);
  launch.stdout_path = tree.path("help.txt");
  TmuxSession session(launch);
  // The exit is awaited first, so the file is read only after the program has finished writing.
  ASSERT_EQ(session.wait_exit(), 0) << session.capture().dump();
  EXPECT_EQ(escape_bytes(tree.read("help.txt")), escape_bytes(std::string(kHelpBytes)));
  const Screen screen = session.capture();
  EXPECT_FALSE(screen.find("Usage").has_value()) << "nothing goes to the screen\n" << screen.dump();
}

INSTANTIATE_TEST_SUITE_P(Tails, HelpTail,
                         ::testing::Values(TailCase{"Alone", {"/?"}},
                                           TailCase{"AfterDrive", {"d:", "/?"}},
                                           TailCase{"BeforeText", {"/?x"}},
                                           TailCase{"InsideWord", {"a/?b"}},
                                           TailCase{"SecondQuestionMark", {"/??"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class EditorTail : public ::testing::TestWithParam<TailCase> {};

// No help switch: the editor starts. With no such files there, that shows as the load error
// box; either way the help text is not printed.
TEST_P(EditorTail, StartsTheEditorInstead) {
  ScratchDir tree;
  TmuxSession session(bootduet_launch(tree, GetParam().args));
  ASSERT_TRUE(
      session.wait_until([](const Screen& s) { return shows_load_error(s) || shows_editor(s); }, 5s,
                         "the editor or its load error box"));
  const Screen screen = session.capture();
  EXPECT_FALSE(screen.find("Usage").has_value()) << screen.dump();
  EXPECT_TRUE(session.running());
  // Each outcome has its own way out: Enter closes the load error box and the program ends with 0,
  // while the editor has to be left through its menu.
  if (shows_load_error(screen)) {
    session.send_keys({"Enter"});
    EXPECT_EQ(session.wait_exit(), 0) << session.capture().dump();
  } else {
    EXPECT_TRUE(exit_editor(session));
  }
}

// BlankBetween passes the two characters as separate arguments: they count as the switch only when
// they are adjacent, so joining the arguments without a blank would break this case.
INSTANTIATE_TEST_SUITE_P(Tails, EditorTail,
                         ::testing::Values(TailCase{"BlankBetween", {"/", "?"}},
                                           TailCase{"Minus", {"-?"}},
                                           TailCase{"SlashLetter", {"/a"}},
                                           TailCase{"QuestionMarkAlone", {"?"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Help, OnTheTerminalStaysOnTheNormalScreenBelowTheCommandLine) {
  ScratchDir tree;
  Launch launch = bootduet_launch(tree, {"/?"});
  launch.text_before = "C:\\>bootduet /?\r\n";
  TmuxSession session(launch);
  ASSERT_EQ(session.wait_exit(), 0);
  const Screen screen = session.capture();
  // The command line takes row 0 and ends with a line break. The help's own first break leaves row
  // 1 empty, so "Usage" is on row 2, and the last break puts the cursor on row 8.
  const std::vector<std::string> expected = {
      "C:\\>bootduet /?",
      "",
      "Usage: BOOTDUET [drive | /?]",
      "",
      "Use the BOOTDUET program to edit your config.sys and autoexec.bat files.",
      "[Drive] refers to the drive on which your files are stored.",
      "Use the /? option for this help screen.",
      ""};
  for (size_t y = 0; y < expected.size(); ++y) {
    std::string row = screen.row(static_cast<int>(y));
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and equals "".
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, expected[y]) << "row " << y << "\n" << screen.dump();
  }
  EXPECT_FALSE(screen.alternate_on);
  EXPECT_EQ(screen.cursor, (Cursor{0, 8, true})) << screen.dump();
}

TEST(Help, ScrollsTheScreenUpAtTheBottom) {
  ScratchDir tree;
  Launch launch = bootduet_launch(tree, {"/?"}, 80, 6);
  launch.text_before = "one\r\ntwo\r\nC:\\>bootduet /?\r\n";
  TmuxSession session(launch);
  ASSERT_EQ(session.wait_exit(), 0);
  const Screen screen = session.capture();
  // Ten lines and the cursor's row on six rows: the last five rows of help remain.
  EXPECT_TRUE(screen.row_is_blank(0)) << screen.dump();
  EXPECT_EQ(screen.text(0, 1, 10), "Use the BO") << screen.dump();
  EXPECT_EQ(screen.text(0, 3, 14), "Use the /? opt") << screen.dump();
  EXPECT_EQ(screen.cursor.y, 5) << screen.dump();
}

}  // namespace
}  // namespace bootduet::e2e
