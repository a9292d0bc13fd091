#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/controls/testing/forms_test_support.h"
#include "forms/screen/glyphs.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

KeyEvent ctrl(unsigned char letter) {
  return KeyEvent{Key::Char, letter, {false, false, true}};
}

struct Boxes {
  Boxes() { h.app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}}); }
  std::string text(const char* name) { return h.app->form("frmMain").control(name).text(); }
  Harness h{{30, 10}};
};

TEST(TextBoxControl, TypingGoesToTheFocusedBoxAndTabIsNotTyped) {
  Boxes b;
  b.h.queue({typed('a'), key(Key::Tab), typed('b'), key(Key::Enter), shift_tab(), typed('c'),
             click(13, 3), typed('d'), PasteEvent{"p"}});
  b.h.show_until_input_ends("frmMain");
  EXPECT_EQ(b.text("txtLeft"), "ac");
  // The click put the cursor after the b, in the box it moved the focus to; the paste followed.
  EXPECT_EQ(b.text("txtRight"), "bdp\r\n");
  EXPECT_EQ(b.h.backend->bells(), 0);
}

TEST(TextBoxControl, MenusAnswerAltLettersWhileABoxHasTheFocus) {
  Boxes b;
  b.h.queue({typed('a'), alt('f'), typed('x'), typed('b')});
  b.h.show_until_input_ends("frmMain");
  // The menu took the x (no handler bound); the b after it is typed again.
  EXPECT_EQ(b.text("txtLeft"), "ab");
}

TEST(TextBoxControl, ClipboardIsSharedAndARefusedEditRingsTheBell) {
  Boxes b;
  b.h.app->LoadForm("frmMain");
  b.h.app->form("frmMain").control("txtLeft").set_text("hello");
  b.h.app->form("frmMain").control("txtRight").set_text(std::string(32767, 'y'));
  b.h.queue({KeyEvent{Key::End, 0, {true, false, false}}, ctrl('c'), key(Key::Tab), typed('z'),
             shift_tab(), ctrl('v'), key(Key::End), ctrl('v')});
  b.h.show_until_input_ends("frmMain");
  EXPECT_EQ(b.text("txtLeft"), "hellohello");
  EXPECT_EQ(b.text("txtRight").size(), 32767u);
  EXPECT_EQ(b.h.backend->bells(), 1);
}

TEST(TextBoxControl, ADragAfterAPressInsideTheBoxSelects) {
  Harness h({30, 10});
  h.app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}});
  h.app->LoadForm("frmMain");
  h.app->form("frmMain").control("txtRight").set_text("hello world");
  // txtRight's text starts inside its frame at screen column 12, row 3.
  h.queue({MouseEvent{MouseAction::Press, MouseButton::Left, 12, 3},
           MouseEvent{MouseAction::Drag, MouseButton::Left, 15, 3},
           MouseEvent{MouseAction::Release, MouseButton::Left, 15, 3},
           KeyEvent{Key::Char, 'c', {false, false, true}}});
  h.show_until_input_ends("frmMain");
  EXPECT_EQ(h.app->form("frmMain").focused()->name(), "txtRight");
  EXPECT_EQ(h.app->clipboard(), "hel");
}

// txtLeft with its scroll bars, its frame at screen column 1, row 2: its text row 3 shows
// columns 2..9, and its horizontal bar on row 5 has the left arrow at column 2, the track at
// 3..8 and the right arrow at 9. A 20-column line there has the scroll range 0..13.
struct HorizontalBar {
  HorizontalBar() {
    FormDesign design = main_design();
    design.controls.at(0).scroll_bars = true;
    h.app->describe(FormDescription{std::move(design), ModuleName{"TEST"}, {}});
    h.app->LoadForm("frmMain");
    h.app->form("frmMain").control("txtLeft").set_text(std::string(kLine));
  }
  // Per frame, the first column shown and the thumb's track cell.
  struct View {
    int column, thumb;
  };
  std::vector<View> views() const {
    std::vector<View> seen;
    for (const CellGrid& frame : h.backend->frames) {
      View v{static_cast<int>(kLine.find(static_cast<char>(frame.at(2, 3).ch))), -1};
      for (int x = 3; x <= 8; ++x) {
        if (frame.at(x, 5).ch == glyph::kFullBlock) v.thumb = x - 3;
      }
      seen.push_back(v);
    }
    return seen;
  }
  static constexpr std::string_view kLine = "0123456789abcdefghij";
  static constexpr int kLastThumb = 5;
  Harness h{{30, 10}};
};

TEST(TextBoxControl, HorizontalBarArrowsMoveTheViewOnlyTheirOwnWay) {
  HorizontalBar b;
  constexpr int kEnd = 13;  // the scroll range's end
  // End leaves the view past the range's end, at column 16, with the thumb at the track's end.
  // From there a right arrow stays and a left one takes a column back, still past the end;
  // then all the way back to 0 and one more, and all the way on to the end and two more.
  std::vector<bool> rightward = {true, true, false, true};
  rightward.insert(rightward.end(), 16, false);
  rightward.insert(rightward.end(), kEnd + 2, true);
  b.h.queue({key(Key::End)});
  for (const bool right : rightward) b.h.queue({right ? click(9, 5) : click(2, 5)});
  b.h.show_until_input_ends("frmMain");

  const std::vector<HorizontalBar::View> views = b.views();
  ASSERT_EQ(views.size(), 2 + rightward.size());  // the first frame, then one after each event
  EXPECT_EQ(views[1].column, 16);
  EXPECT_EQ(views[1].thumb, HorizontalBar::kLastThumb);
  EXPECT_EQ(views[5].column, 15);  // the first four clicks: right, right, left, right
  for (std::size_t i = 0; i < rightward.size(); ++i) {
    const HorizontalBar::View before = views[i + 1];
    const HorizontalBar::View after = views[i + 2];
    const int expected = rightward[i] ? (before.column < kEnd ? before.column + 1 : before.column)
                                      : std::max(0, before.column - 1);
    EXPECT_EQ(after.column, expected) << "click " << i;
    // The thumb follows the view: never against the arrow, at the track's ends at the range's.
    EXPECT_TRUE(rightward[i] ? after.thumb >= before.thumb : after.thumb <= before.thumb)
        << "click " << i;
    if (after.column == 0) {
      EXPECT_EQ(after.thumb, 0) << "click " << i;
    }
    if (after.column >= kEnd) {
      EXPECT_EQ(after.thumb, HorizontalBar::kLastThumb) << "click " << i;
    }
  }
  EXPECT_EQ(views.back().column, kEnd);
}

}  // namespace
}  // namespace bootduet::forms
