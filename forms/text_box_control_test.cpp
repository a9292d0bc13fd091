#include <gtest/gtest.h>

#include "forms/testing/forms_test_support.h"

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

}  // namespace
}  // namespace bootduet::forms
