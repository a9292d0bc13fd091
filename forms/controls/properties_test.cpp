/*
 * Checks what a property set applies, when it reaches the screen and which sets are errors. The
 * first test runs a table of values through get and set, which map a Prop to the matching
 * accessor, with a fresh form for each row. The second counts frames to show that sets are painted
 * only when the application next waits for input. The last one goes through wrong properties,
 * unknown names and a text that is too long, and checks that a refused text leaves the old one in
 * place.
 */
#include <gtest/gtest.h>

#include <functional>

#include "forms/controls/testing/forms_test_support.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

enum class Prop { Left, Top, Width, Height };

// A refused row expects error 380, and its expect is then the size from the design: a width of 0
// on txtLeft must leave it at 10.
struct PropertyCase {
  const char* control;
  Prop prop;
  int value;
  int expect;  // the value read back; with `refused`, the value kept
  bool refused = false;
  int left_first = -1;  // a Left set beforehand, for the 255 cut
};

int get(Control& c, Prop p) {
  switch (p) {
    case Prop::Left:
      return c.left();
    case Prop::Top:
      return c.top();
    case Prop::Width:
      return c.width();
    case Prop::Height:
      return c.height();
  }
  // Reached only with a value outside the enumeration, as each of the four properties returns from
  // the switch.
  return -1;
}

void set(Control& c, Prop p, int v) {
  switch (p) {
    case Prop::Left:
      c.set_left(v);
      break;
    case Prop::Top:
      c.set_top(v);
      break;
    case Prop::Width:
      c.set_width(v);
      break;
    case Prop::Height:
      c.set_height(v);
      break;
  }
}

// The steps of a width run in a fixed order: refuse, cap at 254, raise to the minimum, cut at the
// screen column. With Left 254 the control starts at column 255, so 255 - 255 leaves no room and
// the cut gives 1, even though a text box's minimum is 4.
TEST(Properties, SetsFollowTheRulesAndReadBackWhatWasApplied) {
  const PropertyCase cases[] = {
      {"txtLeft", Prop::Left, -5, 0},
      {"txtLeft", Prop::Left, 300, 254},
      {"txtLeft", Prop::Left, 17, 17},
      {"txtLeft", Prop::Top, -1, 0},
      {"txtLeft", Prop::Top, 255, 254},
      {"txtLeft", Prop::Width, 0, 10, true},
      {"txtLeft", Prop::Width, -3, 10, true},
      {"txtLeft", Prop::Width, 2, 4},
      {"txtLeft", Prop::Width, 78, 78},
      {"txtLeft", Prop::Width, 300, 254},  // at inside column 0, screen column 1: 1 + 254 = 255
      {"txtLeft", Prop::Width, 100, 54, false, 200},  // cut: 1 + 200 + 54 = 255
      {"txtLeft", Prop::Width, 10, 1, false, 254},    // no room left at all: one cell
      {"lblLeft", Prop::Width, 1, 1},
      {"lblLeft", Prop::Width, 0, 10, true},
      {"cmdGo", Prop::Width, 1, 3},
      {"cmdGo", Prop::Width, 3, 3},
      {"txtLeft", Prop::Height, 0, 4, true},
      {"txtLeft", Prop::Height, 1, 1},
      {"txtLeft", Prop::Height, 999, 254},
      {"lblLeft", Prop::Height, -7, 1, true},
  };
  for (const auto& c : cases) {
    Harness h({80, 25});
    h.app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}});
    h.app->LoadForm("frmMain");
    Control& control = h.app->form("frmMain").control(c.control);
    // Has to come before the width, because the cut uses the position the control has at the
    // moment its width is set.
    if (c.left_first >= 0) control.set_left(c.left_first);
    if (c.refused) {
      try {
        set(control, c.prop, c.value);
        ADD_FAILURE() << c.control << " accepted " << c.value;
      } catch (const RunTimeError& e) {
        EXPECT_EQ(e.number(), err::kInvalidPropertyValue) << c.control << " " << c.value;
      }
    } else {
      set(control, c.prop, c.value);
    }
    // Runs for refused rows too, which proves that the failed set changed nothing.
    EXPECT_EQ(get(control, c.prop), c.expect) << c.control << " set to " << c.value;
  }
}

TEST(Properties, SetsReachTheScreenAtTheNextWaitAndFormWidthIsTheScreen) {
  Harness h({40, 12});
  FormDescription description{main_design(), ModuleName{"TEST"}, {}};
  description.events = {
      {"mnuOpen", EventKind::Click,
       [](Application& app) {
         Control& label = app.form("frmMain").control("lblLeft");
         label.set_left(20);
         label.set_caption("Moved");
         label.set_visible(false);
       }},
      {"mnuAbout", EventKind::Click,
       [](Application& app) { app.form("frmMain").control("lblLeft").set_visible(true); }},
  };
  h.app->describe(description);
  h.app->LoadForm("frmMain");
  Form& form = h.app->form("frmMain");
  // The design says 80 by 23, so 40 by 12 can only come from the screen.
  EXPECT_EQ(form.width(), 40) << "a maximized form is as wide as the screen, shown or not";
  EXPECT_EQ(form.height(), 12);
  EXPECT_EQ(h.backend->frames.size(), 0u) << "nothing is drawn before a form is shown";

  h.queue({alt('f'), typed('o'), alt('h'), typed('a')});
  h.show_until_input_ends("frmMain");
  // One frame per wait for input, none per property set.
  ASSERT_EQ(h.backend->frames.size(), 5u);
  EXPECT_EQ(h.backend->frames[2].row_text(6).find("Moved"), std::string::npos);
  EXPECT_NE(h.screen().row_text(6).find("Moved"), std::string::npos);
}

TEST(Properties, WrongPropertyForTheKindAndUnknownNamesAreErrors) {
  Harness h;
  h.app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}});
  h.app->LoadForm("frmMain");
  Form& form = h.app->form("frmMain");
  // A property the kind doesn't have and a name that isn't known give the same error number, so
  // one loop covers them.
  const std::function<void()> failing[] = {
      [&] { form.control("lblLeft").set_text("x"); },
      [&] { (void)form.control("txtLeft").caption(); },
      [&] { form.control("nosuch"); },
      [&] { h.app->LoadForm("frmNoSuch"); },
      [&] { h.app->ShowModal("frmNoSuch"); },
  };
  for (const auto& f : failing) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), err::kIllegalFunctionCall);
    }
  }
  EXPECT_FALSE(h.backend->is_open()) << "an unknown form fails before anything is shown";
  Control& box = form.control("txtLeft");
  // Gives the box a known text, so that a partly applied set would be noticed after the refusal.
  box.set_text("kept");
  try {
    box.set_text(std::string(32768, 'x'));
    ADD_FAILURE() << "32768 bytes accepted";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kOutOfStringSpace);
  }
  EXPECT_EQ(box.text(), "kept");
}

}  // namespace
}  // namespace bootduet::forms
