/*
 * Drives MsgBox from a queued script of events and compares the recorded frames with exact screen
 * rows. The calls are modal, so the input has to be queued first: the box reads it until something
 * closes it, or until the queue runs dry and InputClosed is thrown. Most tests therefore judge a
 * result by what was painted, what is left in the queue and how the display was ended. The last
 * test checks the word wrapping on its own, without a screen.
 */
#include <gtest/gtest.h>

#include "forms/controls/testing/forms_test_support.h"
#include "forms/controls/word_wrap.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

constexpr std::string_view kLoadMessage =
    "An error has occurred. AUTOEXEC.BAT and CONFIG.SYS couldn't be loaded. Please check that "
    "these files reside in the directory C:\\ or else specify the proper directory.";

std::string ch(unsigned char c) {
  return std::string(1, static_cast<char>(c));
}
std::string rep(unsigned char c, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(c));
}

// The width is the longest line, 59, plus a blank and a frame cell on each side: 63, so (80 - 63)
// / 2 puts it at column 8. The height is 3 lines, 2 blank rows, the button row and 2 frame rows:
// 8, so (25 - 8) / 2 gives row 8.
TEST(MessageBox, LongTextIsWrappedInACentredBoxAndTheScreenRestoredAfter) {
  Harness h({80, 25});
  h.queue({key(Key::Escape)});
  h.app->MsgBox(kLoadMessage, "BOOTDUET");
  ASSERT_FALSE(h.backend->frames.empty());
  const CellGrid& s = h.backend->frames.front();
  // 59, 54 and 51 characters: a box 63 wide and 8 high at column 8, row 8.
  EXPECT_EQ(s.row_text(8).substr(8, 63), ch(glyph::kTopLeft) + rep(glyph::kHorizontal, 25) +
                                             " BOOTDUET " + rep(glyph::kHorizontal, 26) +
                                             ch(glyph::kTopRight));
  EXPECT_EQ(s.row_text(9).substr(8, 63),
            ch(glyph::kVertical) + std::string(61, ' ') + ch(glyph::kVertical));
  EXPECT_EQ(s.row_text(10).substr(10, 59),
            "An error has occurred. AUTOEXEC.BAT and CONFIG.SYS couldn't");
  EXPECT_EQ(s.row_text(11).substr(10, 59),
            "be loaded. Please check that these files reside in the     ");
  EXPECT_EQ(s.row_text(12).substr(10, 59),
            "directory C:\\ or else specify the proper directory.        ");
  // The 6 cells of the button leave 61 - 6 = 55 blanks; the odd one goes to the right, as it does
  // beside the title.
  EXPECT_EQ(s.row_text(14).substr(8, 63), ch(glyph::kVertical) + std::string(27, ' ') + "< OK >" +
                                              std::string(28, ' ') + ch(glyph::kVertical));
  EXPECT_EQ(s.row_text(15).substr(8, 63),
            ch(glyph::kBottomLeft) + rep(glyph::kHorizontal, 61) + ch(glyph::kBottomRight));
  EXPECT_EQ(s.row_text(7), std::string(80, ' '));
  EXPECT_EQ(s.row_text(16), std::string(80, ' '));
  EXPECT_FALSE(h.backend->cursor().visible);
  EXPECT_EQ(h.backend->ends(), std::vector<ScreenEnd>{ScreenEnd::Restore});
  EXPECT_FALSE(h.backend->is_open());
}

TEST(MessageBox, OnlyEnterEscSpaceAndAClickOnOkCloseIt) {
  // The box on 40 x 12 for "Hi": 10 wide, 6 high at 15,3; OK on row 7, columns 17 to 22.
  const std::pair<std::vector<Event>, bool> cases[] = {
      {{key(Key::Enter)}, true},
      {{key(Key::Escape)}, true},
      {{typed(' ')}, true},
      {{click(18, 7), release(18, 7)}, true},
      {{click(18, 7), drag(5, 5), drag(20, 7), release(20, 7)}, true},
      // The click happens on the release, over the button the press went down on.
      {{click(18, 7)}, false},
      {{click(18, 7), drag(5, 5), release(5, 5)}, false},
      {{click(5, 5), drag(18, 7), release(18, 7)}, false},
      {{typed('x'), click(5, 5), alt('f'), key(Key::Tab), key(Key::Enter)}, true},
      {{typed('x'), click(16, 7), alt('o')}, false},
  };
  for (const auto& [input, closes] : cases) {
    Harness h({40, 12});
    for (const auto& e : input) h.backend->queue(e);
    h.queue({typed('z')});  // left in the queue when the box closed in time
    // Only InputClosed clears this: it means that MsgBox read the whole script, the final 'z'
    // included, and was still waiting.
    bool closed = true;
    try {
      h.app->MsgBox("Hi", "T");
    } catch (const InputClosed&) {
      closed = false;
    }
    EXPECT_EQ(closed, closes) << input.size();
    if (closes) {
      EXPECT_FALSE(h.backend->queue_empty()) << "closed by the last event only";
    }
  }
}

TEST(MessageBox, OverAShownFormItIsDrawnOnTopAndTheFormGetsNoInput) {
  Harness h({40, 12});
  FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
  // Starts as true so that the test also fails if the handler doesn't get past MsgBox.
  bool menu_active_after = true;
  main.events = {{"mnuOpen", EventKind::Click, [&](Application& app) {
                    app.MsgBox("Saved.", "Note");
                    menu_active_after = app.form("frmMain").menu_bar().active();
                  }}};
  h.app->describe(main);
  // The second Alt+F arrives while the box is open. If it reached the form, the File menu would be
  // active when MsgBox returns.
  h.queue({alt('f'), typed('o'), alt('f'), key(Key::Enter)});
  h.show_until_input_ends("frmMain");
  EXPECT_FALSE(menu_active_after);
  EXPECT_TRUE(h.backend->ends().empty()) << "the display stays with the form";
  bool seen = false;
  for (const auto& frame : h.backend->frames) {
    if (frame.row_text(5).find("Saved.") != std::string::npos) {
      seen = true;
      EXPECT_NE(frame.row_text(0).find("Main"), std::string::npos);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(h.screen().row_text(5).find("Saved."), std::string::npos);
}

TEST(MessageBox, AResizeWhileItIsOpenCentresItOnTheNewScreen) {
  // "Hi" on 40 x 12: 10 wide, 6 high at 15,3; on 60 x 20 at 25,7, OK on row 11 at 27 to 32.
  Harness h({40, 12});
  // The first click is aimed at the old place of OK and must do nothing; the second hits it at 27
  // to 32 on row 11. The 'z' stays unread if the box closes by then.
  h.queue({ResizeEvent{60, 20}, click(18, 7), release(18, 7), click(28, 11), release(28, 11),
           typed('z')});
  h.app->MsgBox("Hi", "T");
  EXPECT_FALSE(h.backend->queue_empty()) << "closed by the click on OK where it is now";
  ASSERT_GE(h.backend->frames.size(), 2u);
  const CellGrid& last = h.backend->frames.back();
  EXPECT_EQ(last.width(), 60);
  EXPECT_EQ(last.row_text(11).substr(27, 6), "< OK >");
}

// A word longer than the width is cut, so "words" at 4 gives "word" and "s". Blanks at a break are
// dropped, CR LF counts as one break, and an empty text still gives one line.
TEST(WordWrap, BreaksAtBlanksAndLineBreaks) {
  const std::tuple<std::string, int, std::vector<std::string>> cases[] = {
      {"", 5, {""}},
      {"fits", 4, {"fits"}},
      {"two words", 4, {"two", "word", "s"}},
      {"a b c", 3, {"a b", "c"}},
      {"one\r\ntwo\nthree\rfour", 10, {"one", "two", "three", "four"}},
      {"wide    gap here", 6, {"wide", "gap", "here"}},
  };
  for (const auto& [text, width, lines] : cases) {
    EXPECT_EQ(wrap_words(text, width), lines) << text;
  }
}

}  // namespace
}  // namespace bootduet::forms
