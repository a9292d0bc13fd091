/*
 * Drives a whole form through queued keys, clicks and menu choices, then checks which control
 * holds the focus and where the hardware cursor was in each frame. The menu items are bound to
 * handlers that hide, show or move controls, so focus changes run through the same path as in a
 * program: the event, the handler, then the form settling its focus. All input is queued before
 * the form is shown, and the checks run once it is used up.
 */
#include <gtest/gtest.h>

#include "forms/controls/testing/forms_test_support.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

// Menu items of the test form, bound below to change what can take the focus.
const std::vector<Event> kHideRight = {alt('f'), typed('o')};
const std::vector<Event> kShowAll = {alt('h'), typed('a')};
const std::vector<Event> kHideAll = {alt('f'), typed('x')};

// Takes the left list by value so that it can be extended and returned. A bare braced list cannot
// be an operand, so the cases spell out std::vector<Event>{...}.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FocusCase {
  const char* what;
  // When false, only the two text boxes are left in the Tab ring, so two Tabs from txtLeft come
  // back to it.
  bool go_is_tab_stop;
  std::vector<Event> input;
  const char* focus;  // nullptr: nothing has the focus
};

TEST(Focus, TabOrderSkipsLabelsAndHiddenControlsAndWraps) {
  const Event tab = key(Key::Tab);
  const FocusCase cases[] = {
      {"initial", true, {}, "txtLeft"},
      {"Tab", true, {tab}, "txtRight"},
      {"label skipped", true, {tab, tab}, "cmdGo"},
      {"wraps forwards", true, {tab, tab, tab}, "txtLeft"},
      {"wraps backwards", true, {shift_tab()}, "cmdGo"},
      {"Shift+Tab", true, {tab, shift_tab()}, "txtLeft"},
      {"hiding the focused passes it on", true, std::vector<Event>{tab} + kHideRight, "cmdGo"},
      {"hidden one skipped", true, kHideRight + std::vector<Event>{tab}, "cmdGo"},
      {"passing on wraps", false, std::vector<Event>{tab} + kHideRight, "txtLeft"},
      {"one box left: Tab stays", false, kHideRight + std::vector<Event>{tab}, "txtLeft"},
      {"one box left: Shift+Tab stays", false, kHideRight + std::vector<Event>{shift_tab()},
       "txtLeft"},
      {"two boxes alternate", false, {tab, tab}, "txtLeft"},
      {"a click moves it", true, {click(12, 3)}, "txtRight"},
      {"a click reaches a button that is no tab stop", false, {click(2, 7)}, "cmdGo"},
      {"a click on a label does not", true, {click(5, 6)}, "txtLeft"},
      {"nothing left to focus", true, kHideAll, nullptr},
      // Back to the control the hiding took it from, not the first one shown or in tab order.
      {"all shown again after all were hidden", true, kHideAll + kShowAll, "txtLeft"},
      {"back where it was when all were hidden", true,
       std::vector<Event>{tab} + kHideAll + kShowAll, "txtRight"},
      {"back where it was when hiding passed it on first", true,
       std::vector<Event>{tab} + kHideRight + kHideAll + kShowAll, "cmdGo"},
  };
  for (const auto& c : cases) {
    Harness h({30, 10});
    FormDesign design = main_design();
    // Picks cmdGo by its position in main_design, so reordering the controls there would change
    // another control's tab stop.
    design.controls[3].tab_stop = c.go_is_tab_stop;
    FormDescription description{design, ModuleName{"TEST"}, {}};
    // The handlers below hold this by reference, so it must stay in scope until
    // show_until_input_ends returns.
    const auto show = [](Application& app, const char* name, bool visible) {
      app.form("frmMain").control(name).set_visible(visible);
    };
    description.events = {
        {"mnuOpen", EventKind::Click, [&](Application& a) { show(a, "txtRight", false); }},
        {"mnuAbout", EventKind::Click,
         [&](Application& a) {
           // Shows cmdGo first although txtLeft leads the tab order, so a txtRight result can come
           // from neither order, only from the form remembering the control that lost the focus.
           for (const char* name : {"cmdGo", "txtRight", "txtLeft"}) show(a, name, true);
         }},
        {"mnuQuit", EventKind::Click,
         [&](Application& a) {
           // With txtLeft focused, the focus passes to txtRight, then cmdGo, then nothing. The
           // form remembers only the first control displaced within one handler, here txtLeft.
           for (const char* name : {"txtLeft", "txtRight", "cmdGo"}) show(a, name, false);
         }},
    };
    h.app->describe(description);
    for (const auto& e : c.input) h.backend->queue(e);
    h.show_until_input_ends("frmMain");
    const Control* focused = h.app->form("frmMain").focused();
    if (c.focus == nullptr) {
      EXPECT_EQ(focused, nullptr) << c.what;
    } else {
      // ASSERT leaves the test at once, which keeps the next line from reading through a null
      // pointer.
      ASSERT_NE(focused, nullptr) << c.what;
      EXPECT_EQ(focused->name(), c.focus) << c.what;
    }
  }
}

TEST(Focus, HardwareCursorFollowsTheFocusedTextBoxOnly) {
  FormDescription description{main_design(), ModuleName{"TEST"}, {}};
  description.events = {{"mnuOpen", EventKind::Click, [](Application& app) {
                           app.form("frmMain").control("txtLeft").set_left(20);
                         }}};
  Harness h({30, 10});
  h.app->describe(description);
  // The first two events open the File menu and choose the item that moves txtLeft; the Tabs then
  // go by way of txtRight to cmdGo.
  h.queue({alt('f'), typed('o'), key(Key::Tab), key(Key::Tab)});
  h.show_until_input_ends("frmMain");
  // One frame before each wait: shown, menu open, after the handler, then one per Tab.
  const std::vector<Cursor>& seen = h.backend->cursors;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].visible) << "shown in the focused box";
  EXPECT_TRUE(Rect({1, 2, 10, 4}).contains(seen[0].x, seen[0].y));
  EXPECT_FALSE(seen[1].visible) << "hidden while the menu is open";
  EXPECT_TRUE(seen[2].visible);
  // The inside starts at column 1, so a left of 20 puts the box at column 21. Its 10 columns are
  // cut to 8 by the inside's right edge at column 28.
  EXPECT_TRUE(Rect({21, 2, 8, 4}).contains(seen[2].x, seen[2].y)) << "follows the moved box";
  EXPECT_FALSE(seen[4].visible) << "two Tabs later the button has the focus";
}

}  // namespace
}  // namespace bootduet::forms
