/*
 * Plays scripted key presses into a TextArea and checks the text, the cursor offset, the selection
 * and, where it matters, the clipboard, the scroll position and the returned InputResult. Most
 * tests are tables of KeyCase: run_cases builds a new box for each row, run feeds it the keys, and
 * expect_case compares the outcome. Offsets count bytes, so a CR LF takes two of them although the
 * cursor crosses it in one step, while a lone CR or LF is an ordinary byte within its line. The
 * later tests work at the size limit, and the last one checks the rules that must hold after
 * random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "errors/run_time_error.h"
#include "forms/textbox/test_keys.h"
#include "forms/textbox/text_area.h"

namespace bootduet::forms {
namespace {

using testing::kAlt;
using testing::kCtrl;
using testing::kCtrlShift;
using testing::Keys;
using testing::kShift;
using testing::run;
using namespace std::string_literals;

// npos cannot be a real offset, so 0 stays usable as an expected anchor.
constexpr std::size_t kNoSelection = std::string::npos;

// One table row: the keys are played into a box holding initial, and the remaining fields describe
// the box afterwards. The cursor and anchor are byte offsets into the resulting text, not into
// initial.
struct KeyCase {
  const char* name;
  std::string initial;
  Keys keys;
  std::string text;
  std::size_t cursor;
  std::size_t anchor = kNoSelection;  // the selection's other end, when one is expected
};

// The outer size matters to the tests that scroll: of the 8 rows, 6 show text. The cursor starts
// at offset 0, which the key sequences count on.
TextArea box_with(const std::string& text) {
  TextArea box;
  box.place(Rect{0, 0, 20, 8});
  box.set_text(text);
  return box;
}

// The name goes into each message because all rows of a table share these lines, and without it a
// failure would not tell which row broke.
void expect_case(const KeyCase& c, TextArea& box) {
  EXPECT_EQ(box.text(), c.text) << c.name;
  EXPECT_EQ(box.cursor_offset(), c.cursor) << c.name;
  // With no expected anchor the cursor stands in for it, so both ends must equal the cursor and
  // the selection must be empty. With cursor 0 and anchor 2 the ends must be 0 and 2, whichever
  // way the selection was made.
  const std::size_t anchor = c.anchor == kNoSelection ? c.cursor : c.anchor;
  EXPECT_EQ(box.selection_begin(), std::min(c.cursor, anchor)) << c.name;
  EXPECT_EQ(box.selection_end(), std::max(c.cursor, anchor)) << c.name;
}

// Each case gets its own box, so undo entries, overwrite mode and selection do not leak from one
// row into the next.
void run_cases(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    TextArea box = box_with(c.initial);
    run(box, c.keys);
    expect_case(c, box);
  }
}

// In "ab\r\ncd" Down reaches offset 4, and one Backspace there removes bytes 2 and 3, leaving the
// cursor at 2. In the last case Backspace deletes the X between a lone CR and a lone LF. They now
// form a break and the cursor would stand inside it at 2, so it is expected behind the pair at 3.
TEST(TextAreaKeys, LineBreaksAreRemovedAndCrossedAsOne) {
  run_cases({
      {"backspace at line start joins", "ab\r\ncd",
       Keys().press(Key::Down).press(Key::Home).press(Key::Backspace), "abcd", 2},
      {"delete at line end joins", "ab\r\ncd", Keys().press(Key::End).press(Key::Delete), "abcd",
       2},
      {"right steps over the pair", "a\r\nb", Keys().press(Key::Right, {}, 2), "a\r\nb", 3},
      {"left steps back over it", "a\r\nb", Keys().press(Key::Right, {}, 2).press(Key::Left),
       "a\r\nb", 1},
      {"enter inserts CR LF", "ab", Keys().press(Key::Right).press(Key::Enter), "a\r\nb", 3},
      {"a lone LF is one byte", "a\n\r\nb", Keys().press(Key::Right, {}, 2).press(Key::Backspace),
       "a\r\nb", 1},
      {"a lone CR before a break", "a\r\r\nb", Keys().press(Key::End).press(Key::Backspace),
       "a\r\nb", 1},
      {"lone CR and LF brought together become a break", "a\rX\nb",
       Keys().press(Key::Right, {}, 3).press(Key::Backspace), "a\r\nb", 3},
  });
}

// Lone CRs, lone LFs and control bytes must survive edits made elsewhere, with no normalizing to
// CR LF. A hex escape takes every hex digit that follows, so \x00E is the single byte 0x0E and
// kept is 10 bytes long. In the second case End therefore stops at 10, and typing "!" gives 11.
TEST(TextAreaKeys, UnrelatedEditsLeaveKeptBytesAlone) {
  const std::string kept = "A\nB\x1a\r\nC\rD\x00E"s;
  run_cases({
      {"type at the end, delete at the start", kept,
       Keys().press(Key::End, kCtrl).type("x").press(Key::Home, kCtrl).press(Key::Delete),
       "\nB\x1a\r\nC\rD\x00Ex"s, 0},
      {"line moves and Ctrl+Y elsewhere", kept + "\r\nlast",
       Keys().press(Key::Down, {}, 2).ctrl('y').press(Key::Up).press(Key::End).type("!"),
       "A\nB\x1a\r\nC\rD\x00E!\r\n"s, 11},
  });
}

// The lines start at offsets 0, 5 and 10, and the text is 15 bytes long. Up on the first line and
// Down on the last leave the cursor where it is instead of jumping to the start or end of the
// text.
TEST(TextAreaKeys, MovesHomeEndAndWholeText) {
  const std::string text = "one\r\ntwo\r\nthree";
  run_cases({
      {"end of line", text, Keys().press(Key::Down).press(Key::End), text, 8},
      {"home of line", text, Keys().press(Key::Down).press(Key::Right).press(Key::Home), text, 5},
      {"ctrl+end", text, Keys().press(Key::End, kCtrl), text, 15},
      {"ctrl+home", text, Keys().press(Key::End, kCtrl).press(Key::Home, kCtrl), text, 0},
      {"up on the first line stays", text, Keys().press(Key::Right).press(Key::Up), text, 1},
      {"down on the last line stays", text, Keys().press(Key::End, kCtrl).press(Key::Down), text,
       15},
  });
}

// The lines of the first text start at 0, 8 and 12. End sets column 6, Down stops at 10, the end
// of "ab", and the next Down returns to column 6 at 12 + 6 = 18. Left on the short line makes
// column 1 the new target, giving 13. In the tab cases the x sits in display column 8, so Down
// from it lands on 4 + 8 = 12, and column 4 falls inside the tab at offset 0.
TEST(TextAreaKeys, UpDownKeepTheDesiredColumn) {
  run_cases({
      {"through a short line and back", "abcdef\r\nab\r\nabcdef",
       Keys().press(Key::End).press(Key::Down, {}, 2), "abcdef\r\nab\r\nabcdef", 18},
      {"and up again", "abcdef\r\nab\r\nabcdef",
       Keys().press(Key::End).press(Key::Down, {}, 2).press(Key::Up), "abcdef\r\nab\r\nabcdef", 10},
      {"a horizontal move resets it", "abcdef\r\nab\r\nabcdef",
       Keys().press(Key::End).press(Key::Down).press(Key::Left).press(Key::Down),
       "abcdef\r\nab\r\nabcdef", 13},
      {"columns count tabs as display cells", "\tx\r\nabcdefghij",
       Keys().press(Key::Right).press(Key::Down), "\tx\r\nabcdefghij", 12},
      {"a column inside a tab lands on the tab", "\tx\r\nabcdefghij",
       Keys().press(Key::Down).press(Key::Right, {}, 4).press(Key::Up), "\tx\r\nabcdefghij", 0},
  });
}

// A stop is the start of a run of letters or of punctuation. The run ":\" at 6 is one stop, and
// spaces and the line break are skipped together, so the cursor goes from 16 straight to 21. The
// repeated 25 shows that a further press at the end of the text does nothing.
TEST(TextAreaKeys, WordMoves) {
  const std::string text = "copy a:\\x.sys  c:\r\n  next";
  TextArea box = box_with(text);
  const std::vector<std::size_t> right_stops = {5, 6, 8, 9, 10, 15, 16, 21, 25, 25};
  for (const std::size_t stop : right_stops) {
    run(box, Keys().press(Key::Right, kCtrl));
    EXPECT_EQ(box.cursor_offset(), stop);
  }
  // The same box is used, so the moves start at 25, where the loop above ended, and meet the same
  // stops in reverse order. The second 0 is a press at the start of the text.
  const std::vector<std::size_t> left_stops = {21, 16, 15, 10, 9, 8, 6, 5, 0, 0};
  for (const std::size_t stop : left_stops) {
    run(box, Keys().press(Key::Left, kCtrl));
    EXPECT_EQ(box.cursor_offset(), stop);
  }
}

// Shifted moves keep the anchor and carry the cursor, which may pass it: from 2, one step right
// and three left give cursor 0 and anchor 2. In the case with End and three Shift+Left the
// selection is 2 to 5. The plain Right goes to its end at 5, not to 3, and Left then gives 4.
TEST(TextAreaKeys, ShiftSelectsAndTypingReplacesTheSelection) {
  run_cases({
      {"shift+right", "hello", Keys().press(Key::Right, kShift, 2), "hello", 2, 0},
      {"shift+ctrl+right", "hello world", Keys().press(Key::Right, kCtrlShift), "hello world", 6,
       0},
      {"shift+down across a break", "ab\r\ncd", Keys().press(Key::Right).press(Key::Down, kShift),
       "ab\r\ncd", 5, 1},
      {"shift back over the anchor", "hello",
       Keys().press(Key::Right, {}, 2).press(Key::Right, kShift).press(Key::Left, kShift, 3),
       "hello", 0, 2},
      {"typing replaces", "hello world", Keys().press(Key::Right, kCtrlShift).type("X"), "Xworld",
       1},
      {"enter replaces", "hello", Keys().press(Key::End, kShift).press(Key::Enter), "\r\n", 2},
      {"backspace removes it", "ab\r\ncd",
       Keys().press(Key::Right).press(Key::Down, kShift).press(Key::Backspace), "ad", 1},
      {"delete removes it", "hello", Keys().press(Key::Right, kShift, 3).press(Key::Delete), "lo",
       0},
      {"left collapses to its start", "hello",
       Keys().press(Key::End).press(Key::Left, kShift, 3).press(Key::Right).press(Key::Left),
       "hello", 4},
      {"a plain move drops it", "hello", Keys().press(Key::Right, kShift, 3).press(Key::End),
       "hello", 5},
  });
}

// A clipboard paste inserts the bytes as they are. "A\nB" is one line of three bytes, so it can be
// cut with Shift+End and pasted at the top with its lone LF intact, leaving the cursor at 3.
TEST(TextAreaKeys, CutCopyPaste) {
  struct ClipCase {
    const char* name;
    Keys keys;
    std::string text;
    std::string clipboard;
    std::size_t cursor;
  };
  const std::vector<ClipCase> cases = {
      {"ctrl+c copies", Keys().press(Key::End, kShift).ctrl('c'), "hello\r\nA\nB", "hello", 5},
      {"ctrl+ins copies", Keys().press(Key::End, kShift).press(Key::Insert, kCtrl), "hello\r\nA\nB",
       "hello", 5},
      {"ctrl+x cuts", Keys().press(Key::End, kShift).ctrl('x'), "\r\nA\nB", "hello", 0},
      {"shift+del cuts", Keys().press(Key::End, kShift).press(Key::Delete, kShift), "\r\nA\nB",
       "hello", 0},
      {"copy without a selection keeps the clipboard", Keys().ctrl('c').ctrl('x'), "hello\r\nA\nB",
       "old", 0},
      {"ctrl+v pastes", Keys().ctrl('v'), "oldhello\r\nA\nB", "old", 3},
      {"shift+ins pastes over the selection",
       Keys().press(Key::Right, kShift, 4).press(Key::Insert, kShift), "oldo\r\nA\nB", "old", 3},
      {"cut then paste elsewhere keeps the bytes",
       Keys().press(Key::Down).press(Key::End, kShift).ctrl('x').press(Key::Home, kCtrl).ctrl('v'),
       "A\nBhello\r\n", "A\nB", 3},
  };
  for (const ClipCase& c : cases) {
    TextArea box = box_with("hello\r\nA\nB");
    // Starting from "old" makes it visible when a copy or cut without a selection wrongly
    // overwrites the clipboard.
    std::string clipboard = "old";
    run(box, c.keys, clipboard);
    EXPECT_EQ(box.text(), c.text) << c.name;
    EXPECT_EQ(clipboard, c.clipboard) << c.name;
    EXPECT_EQ(box.cursor_offset(), c.cursor) << c.name;
  }
}

// Unlike Ctrl+V, a paste event converts its breaks. LF followed by CR counts as two breaks, so the
// input holds five: 5 letters and 10 break bytes, and the cursor moves from 1 to 16.
TEST(TextAreaKeys, PasteEventMakesEveryLineBreakCrLf) {
  TextArea box = box_with("[]");
  run(box, Keys().press(Key::Right));
  EXPECT_EQ(box.handle_paste(PasteEvent{"a\nb\rc\r\nd\n\re"}), InputResult::Handled);
  EXPECT_EQ(box.text(), "[a\r\nb\r\nc\r\nd\r\n\r\ne]");
  EXPECT_EQ(box.cursor_offset(), 16u);
}

// Consecutive typing is one undo level, while Enter, Backspace, a cut and a deleted line are
// levels of their own. In "levels go back in order" the first undo restores the d and the second
// removes "cd", leaving "ab\r\n". An undo also restores the cursor and selection from before the
// edit, and one with nothing left to undo is harmless.
TEST(TextAreaKeys, UndoTakesBackWholeEdits) {
  run_cases({
      {"a run of typing is one edit", "x", Keys().type("abc").ctrl('z'), "x", 0},
      {"alt+backspace undoes too", "x", Keys().type("abc").press(Key::Backspace, kAlt), "x", 0},
      {"a move ends the run", "", Keys().type("ab").press(Key::Left).type("c").ctrl('z'), "ab", 1},
      // Back where the run stopped: typing there still begins a run of its own.
      {"a move and back ends the run too", "",
       Keys().type("ab").press(Key::Left).press(Key::Right).type("c").ctrl('z'), "ab", 2},
      {"levels go back in order", "",
       Keys().type("ab").press(Key::Enter).type("cd").press(Key::Backspace).ctrl('z').ctrl('z'),
       "ab\r\n", 4},
      {"all the way back", "",
       Keys().type("ab").press(Key::Enter).type("cd").ctrl('z').ctrl('z').ctrl('z').ctrl('z'), "",
       0},
      {"the selection comes back", "hello",
       Keys().press(Key::Right, kShift, 2).type("XY").ctrl('z'), "hello", 2, 0},
      {"a cut", "hello", Keys().press(Key::End, kShift).ctrl('x').ctrl('z'), "hello", 5, 0},
      {"a deleted line", "one\r\ntwo", Keys().ctrl('y').ctrl('z'), "one\r\ntwo", 0},
      {"overwritten bytes", "abcd", Keys().press(Key::Insert).type("XY").ctrl('z'), "abcd", 0},
  });
}

// The history holds the last kLevels edits: that many are all undone, one more leaves the
// oldest in the text, and further undos change nothing.
TEST(TextAreaKeys, UndoGoesBackExactlyItsDepth) {
  for (const std::size_t edits : {UndoHistory::kLevels, UndoHistory::kLevels + 1}) {
    TextArea box = box_with("");
    Keys keys;
    // Home moves the cursor from 1 to 0, which ends the typing run. Without it all the letters
    // would merge into one level and the depth would not be reached.
    for (std::size_t i = 0; i < edits; ++i) keys.type("x").press(Key::Home);  // one edit each
    for (std::size_t i = 0; i < edits + 5; ++i) keys.ctrl('z');
    run(box, keys);
    EXPECT_EQ(box.text(), edits == UndoHistory::kLevels ? "" : "x") << edits << " edits";
  }
}

// Typing XYZW over "abc" replaces three bytes. The W then meets the CR LF and is inserted before
// it, so the lines do not join.
TEST(TextAreaKeys, OverwriteNeverEatsALineBreak) {
  run_cases({
      {"replaces bytes then inserts at the line end", "abc\r\nd",
       Keys().press(Key::Insert).type("XYZW"), "XYZW\r\nd", 4},
      {"a kept LF is an ordinary byte to overwrite", "a\nb",
       Keys().press(Key::Insert).press(Key::Right).type("X"), "aXb", 2},
      {"insert toggles back", "ab", Keys().press(Key::Insert, {}, 2).type("X"), "Xab", 1},
  });
  TextArea box = box_with("ab");
  EXPECT_EQ(box.cursor().shape, CursorShape::Underline);
  run(box, Keys().press(Key::Insert));
  EXPECT_TRUE(box.overwrite());
  EXPECT_EQ(box.cursor().shape, CursorShape::Block);
}

// The cursor ends at the start of the line that takes the deleted one's place, whatever its column
// was. The last line has no break after it, and the one before it stays, so "one\r\n" still has an
// empty second line.
TEST(TextAreaKeys, DeleteLine) {
  run_cases({
      {"a middle line with its break", "one\r\ntwo\r\nthree",
       Keys().press(Key::Down).press(Key::Right).ctrl('y'), "one\r\nthree", 5},
      {"the last line leaves an empty line", "one\r\ntwo", Keys().press(Key::End, kCtrl).ctrl('y'),
       "one\r\n", 5},
      {"an empty last line: nothing", "one\r\n", Keys().press(Key::End, kCtrl).ctrl('y'), "one\r\n",
       5},
  });
}

TEST(TextAreaKeys, PageKeysMoveByTheVisibleHeight) {
  std::string text;
  // The modulo keeps the number to one digit, so every line takes 7 bytes and an offset is line *
  // 7 + column.
  for (int i = 0; i < 20; ++i) {
    text += "line" + std::to_string(i % 10) + "\r\n";
  }
  TextArea box = box_with(text);  // 8 rows outer: 6 text rows
  run(box, Keys().press(Key::Right, {}, 2).press(Key::PageDown));
  EXPECT_EQ(box.cursor_offset(), 6u * 7 + 2);
  EXPECT_EQ(box.first_line(), 6u);
  run(box, Keys().press(Key::PageDown, kShift));
  EXPECT_EQ(box.cursor_offset(), 12u * 7 + 2);
  EXPECT_EQ(box.selection_begin(), 6u * 7 + 2);
  run(box, Keys().press(Key::PageUp, {}, 3));
  EXPECT_EQ(box.cursor_offset(), 2u);
  EXPECT_EQ(box.first_line(), 0u);
}

// Bytes above 0x7F are stored unchanged. The listed keys must come back as Ignored, so that the
// form can act on them, and must leave the text alone.
TEST(TextAreaKeys, TypedBytesAndKeysLeftToTheForm) {
  TextArea box = box_with("");
  std::string clipboard;
  EXPECT_EQ(run(box, Keys().type("A\x82\xff~")), InputResult::Handled);
  EXPECT_EQ(box.text(), "A\x82\xff~");
  const std::vector<KeyEvent> not_ours = {
      {Key::Tab, 0, {}},       {Key::Tab, 0, kShift}, {Key::Escape, 0, {}},
      {Key::Char, 'f', kAlt},  {Key::F10, 0, {}},     {Key::F1, 0, {}},
      {Key::Char, 'q', kCtrl}, {Key::Char, 0x07, {}}, {Key::Left, 0, kAlt},
  };
  for (const KeyEvent& key : not_ours) {
    EXPECT_EQ(box.handle_key(key, clipboard), InputResult::Ignored)
        << static_cast<int>(key.key) << " " << static_cast<int>(key.ch);
  }
  EXPECT_EQ(box.text(), "A\x82\xff~");
}

// A refused key changes neither text nor cursor, which stays at 1 after the x. The z then
// overwrites byte 1 and the w replaces the selected byte 2, giving "xzwa" at an unchanged size.
TEST(TextAreaLimit, ExactlyTheLimitWorksOneMoreIsRefusedWhole) {
  const std::string almost(TextArea::kMaxText - 1, 'a');
  TextArea box = box_with(almost);
  EXPECT_EQ(run(box, Keys().type("x")), InputResult::Handled);
  EXPECT_EQ(box.text().size(), TextArea::kMaxText);
  EXPECT_EQ(run(box, Keys().type("y")), InputResult::Refused);
  EXPECT_EQ(run(box, Keys().press(Key::Enter)), InputResult::Refused);
  EXPECT_EQ(box.text().size(), TextArea::kMaxText);
  EXPECT_EQ(box.cursor_offset(), 1u);
  // At the limit overwrite still works inside a line, and typing may replace a selection.
  EXPECT_EQ(run(box, Keys().press(Key::Insert).type("z").press(Key::Insert)), InputResult::Handled);
  EXPECT_EQ(run(box, Keys().press(Key::Right, kShift).type("w")), InputResult::Handled);
  EXPECT_EQ(box.text().substr(0, 4), "xzwa");
  EXPECT_EQ(box.text().size(), TextArea::kMaxText);

  // Enter needs two bytes, so this is the fullest text that can still take it.
  TextArea short_by_two = box_with(std::string(TextArea::kMaxText - 2, 'a'));
  EXPECT_EQ(run(short_by_two, Keys().press(Key::Enter)), InputResult::Handled);
  EXPECT_EQ(short_by_two.text().size(), TextArea::kMaxText);
}

// Three bytes are free, and nothing is inserted in part. The size counts after conversion: "a\n"
// becomes three bytes and fills the box exactly.
TEST(TextAreaLimit, APasteThatWouldPassIsRefusedWhole) {
  const std::string before(TextArea::kMaxText - 3, 'a');
  TextArea box = box_with(before);
  std::string clipboard = "four";
  EXPECT_EQ(run(box, Keys().ctrl('v'), clipboard), InputResult::Refused);
  EXPECT_EQ(box.handle_paste(PasteEvent{"ab\nc"}), InputResult::Refused);  // 5 with its CR LF
  EXPECT_EQ(box.text(), before);
  EXPECT_EQ(box.cursor_offset(), 0u);
  EXPECT_EQ(box.handle_paste(PasteEvent{"a\n"}), InputResult::Handled);
  EXPECT_EQ(box.text().size(), TextArea::kMaxText);
}

TEST(TextAreaLimit, SetTextOverTheLimitIsError14AndKeepsTheText) {
  TextArea box = box_with("keep");
  try {
    box.set_text(std::string(TextArea::kMaxText + 1, 'a'));
    // FAIL leaves the test at once, so the checks below run only when the error was thrown.
    FAIL() << "no error";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 14);
  }
  EXPECT_EQ(box.text(), "keep");
  box.set_text(std::string(TextArea::kMaxText, 'a'));
  EXPECT_EQ(box.text().size(), TextArea::kMaxText);
}

TEST(TextAreaKeys, SetTextResetsCursorSelectionScrollAndUndo) {
  TextArea box = box_with(std::string(100, 'a') + "\r\n" + std::string(30, '\n'));
  // This leaves an undo entry, a selection and a sideways scroll for set_text to clear. The
  // ASSERT_GT makes sure that the later check for column 0 proves something.
  run(box, Keys().press(Key::End).type("x").press(Key::End, kCtrlShift));
  ASSERT_GT(box.first_column(), 0);
  box.set_text("new");
  EXPECT_EQ(box.cursor_offset(), 0u);
  EXPECT_EQ(box.selection_end(), 0u);
  EXPECT_EQ(box.first_line(), 0u);
  EXPECT_EQ(box.first_column(), 0);
  run(box, Keys().ctrl('z'));
  EXPECT_EQ(box.text(), "new");
}

// Random key sequences over a text full of lone CRs and LFs: the cursor never stands inside a
// CR LF, every key leaves it in view, and undoing everything gives the original text back.
TEST(TextAreaKeys, RandomSequencesKeepTheInvariants) {
  const std::string original = "ab\r\ncd\nef\r\r\n\tg\rh\n\r\n\x1a";
  const std::vector<KeyEvent> keys = {
      {Key::Char, 'x', {}},    {Key::Char, 0xB0, {}},      {Key::Enter, 0, {}},
      {Key::Backspace, 0, {}}, {Key::Delete, 0, {}},       {Key::Left, 0, {}},
      {Key::Right, 0, {}},     {Key::Up, 0, {}},           {Key::Down, 0, {}},
      {Key::Left, 0, kShift},  {Key::Right, 0, kShift},    {Key::Down, 0, kShift},
      {Key::Right, 0, kCtrl},  {Key::Left, 0, kCtrlShift}, {Key::End, 0, {}},
      {Key::Home, 0, kShift},  {Key::PageDown, 0, {}},     {Key::End, 0, kCtrl},
      {Key::Char, 'y', kCtrl}, {Key::Char, 'x', kCtrl},    {Key::Char, 'v', kCtrl},
      {Key::Char, 'c', kCtrl}, {Key::Insert, 0, {}},       {Key::Delete, 0, kShift},
  };
  // The fixed seed repeats the same sequences on each run, so a reported round and step can be
  // reproduced.
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    TextArea box = box_with(original);
    // Pasted beside a lone CR or LF, these two bytes can form new CR LF pairs, which is where the
    // cursor could end up inside one.
    std::string clipboard = "\n\r";
    for (int step = 0; step < 40; ++step) {
      if (random() % 10 == 0) {
        box.handle_paste(PasteEvent{"p\rq\n"});
      } else {
        box.handle_key(keys[random() % keys.size()], clipboard);
      }
      const std::string& text = box.text();
      for (const std::size_t at : {box.selection_begin(), box.selection_end()}) {
        ASSERT_LE(at, text.size());
        // The bounds come first, so that neither text[at - 1] nor text[at] is read outside the
        // text. The cursor is one of the two ends, so checking both covers it.
        ASSERT_FALSE(at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n')
            << "round " << round << " step " << step;
      }
      ASSERT_TRUE(box.cursor().visible) << "round " << round << " step " << step;
    }
    // Forty steps make at most forty undo entries.
    for (int i = 0; i < 40; ++i) {
      // Surplus undos do nothing. Getting back to the original relies on UndoHistory::kLevels
      // being no smaller than the number of edits in a round.
      run(box, Keys().ctrl('z'));
    }
    EXPECT_EQ(box.text(), original) << "round " << round;
  }
}

}  // namespace
}  // namespace bootduet::forms
