/*
 * Tests the modal loop of Application: nested shows, input routing, painting, loading and
 * unloading, errors and the end of the program. Events are queued before ShowModal, which
 * dispatches them to handlers that write to a log or change controls. Running out of input throws
 * InputClosed, which the harness swallows where a test only needs the state left behind. Errors
 * leave through ShowModal as RunTimeError with a number and, when a handler raised them, its
 * module. How the display was given back is read from the backend's list of ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "forms/controls/testing/forms_test_support.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

// frmMain's Help > About shows frmDialog modally; the dialog's OK unloads it again.
struct Nested {
  // The handlers capture this, so a Nested has to stay where it was built for as long as its
  // application can run them.
  Nested() {
    FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
    main.events = {
        {"mnuAbout", EventKind::Click,
         [this](Application& app) {
           log.push_back("about in");
           // Blocks inside the click handler until the dialog is unloaded, which is why "ok" is
           // logged between "about in" and "about out".
           app.ShowModal("frmDialog");
           log.push_back("about out");
         }},
        {"mnuOpen", EventKind::Click, [this](Application&) { log.push_back("open"); }},
    };
    FormDescription dialog{dialog_design(), ModuleName{"DIALOG"}, {}};
    dialog.events = {{"cmdOk", EventKind::Click, [this](Application& app) {
                        log.push_back("ok");
                        // Read before the unload, while the dialog still holds the input.
                        main_menu_active_under_dialog = app.form("frmMain").menu_bar().active();
                        app.UnloadForm("frmDialog");
                      }}};
    h.app->describe(main);
    h.app->describe(dialog);
  }
  Harness h{{30, 10}};
  std::vector<std::string> log;
  // Starts as true so that a run in which OK isn't pressed fails the check as well.
  bool main_menu_active_under_dialog = true;
};

TEST(Modal, NestedShowTakesAllInputAndReturnsWhenUnloaded) {
  Nested n;
  // If the Alt+F and 'o' sent under the dialog reached the main form, the log would hold an "open"
  // before "ok". The same keys after Enter must produce exactly one.
  n.h.queue({alt('h'), typed('a'),               // opens the dialog
             alt('f'), click(3, 1), typed('o'),  // the main form's menus take no input now
             key(Key::Enter),                    // OK has the focus
             alt('f'), typed('o')});             // the main form works again
  n.h.show_until_input_ends("frmMain");
  EXPECT_EQ(n.log, (std::vector<std::string>{"about in", "ok", "about out", "open"}));
  EXPECT_FALSE(n.main_menu_active_under_dialog);
  EXPECT_THROW(n.h.app->form("frmDialog"), RunTimeError);
  EXPECT_TRUE(n.h.app->form("frmMain").visible());
  // The dialog was drawn over the main form, whose frame still shows around it.
  bool seen_over = false;
  // The dialog's top is 1 and the main form's is 0, so one frame with both titles on those rows
  // proves that the form was kept underneath.
  for (const auto& frame : n.h.backend->frames) {
    if (frame.row_text(1).find("Dialog") != std::string::npos &&
        frame.row_text(0).find("Main") != std::string::npos) {
      seen_over = true;
    }
  }
  EXPECT_TRUE(seen_over);
  EXPECT_EQ(n.h.screen().row_text(1).find("Dialog"), std::string::npos);
}

// Screen column 8 is the dialog's left 2, plus 1 for its frame, plus the button's left 5; row 3 is
// 1 + 1 + 1. Where the dialog stays open, the log ends at "about in": InputClosed unwinds through
// the About handler, so "about out" isn't reached.
TEST(Modal, ClickOnTheDialogButtonPressesItOnTheRelease) {
  // The 3-row OK button stands at inside 1,5 of the dialog at 2,1: screen 8..15, rows 3..5.
  const std::pair<std::vector<Event>, std::vector<std::string>> cases[] = {
      {{click(1, 3), release(1, 3), click(9, 4), release(9, 4), alt('f'), typed('o')},
       {"about in", "ok", "about out", "open"}},
      {{click(9, 4), drag(1, 1), drag(14, 5), release(14, 5)}, {"about in", "ok", "about out"}},
      // Released off the button, or never released: nothing.
      {{click(9, 4), drag(1, 1), release(1, 1), alt('f'), typed('o')}, {"about in"}},
      {{click(9, 4)}, {"about in"}},
      {{click(1, 3), drag(9, 4), release(9, 4)}, {"about in"}},
  };
  // Each case gets its own application, as a dialog left open or a button left pressed would
  // otherwise carry over into the next one.
  for (const auto& [input, log] : cases) {
    Nested n;
    n.h.queue({alt('h'), typed('a')});
    for (const Event& e : input) n.h.backend->queue(e);
    n.h.show_until_input_ends("frmMain");
    EXPECT_EQ(n.log, log) << input.size();
  }
}

TEST(Modal, AHeldButtonShowsPushedWhileThePointerIsOnIt) {
  Nested n;
  // The script stops with the button held down, so the last painted screen shows the pushed state.
  n.h.queue({alt('h'), typed('a'), click(9, 4)});
  n.h.show_until_input_ends("frmMain");
  const Attr pushed = n.h.screen().at(9, 4).attr;
  Nested off;
  off.h.queue({alt('h'), typed('a'), click(9, 4), drag(1, 1)});
  off.h.show_until_input_ends("frmMain");
  const Attr up = off.h.screen().at(9, 4).attr;
  // Checked before the swap, because with equal foreground and background the swapped pair would
  // be the same and prove nothing.
  EXPECT_NE(pushed, up);
  EXPECT_EQ(pushed, (Attr{up.bg, up.fg}));
}

TEST(Modal, ABurstOfWaitingInputIsOneFrame) {
  Harness h({30, 10});
  FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
  main.events = {{"mnuOpen", EventKind::Click, [](Application& app) {
                    app.form("frmMain").control("lblLeft").set_caption("Opened");
                  }}};
  h.app->describe(main);
  // The letters go to txtLeft, which has the first tab index. Alt+F and 'o' run the handler in the
  // middle of the burst, and 'd' lands in the text box again once the menu has closed.
  h.backend->queue_burst({typed('a'), typed('b'), typed('c'), alt('f'), typed('o'), typed('d')});
  h.show_until_input_ends("frmMain");
  ASSERT_EQ(h.backend->frames.size(), 2u) << "the first picture, then one for the whole burst";
  EXPECT_EQ(h.app->form("frmMain").control("txtLeft").text(), "abcd");
  // The form's frame and menu bar take rows 0 and 1, and the text box's own frame takes row 2 and
  // column 1, so its text starts at column 2 of row 3. The label, at top 4, is on row 6.
  EXPECT_EQ(h.screen().row_text(3).substr(2, 5), "abcd ");
  EXPECT_NE(h.screen().row_text(6).find("Opened"), std::string::npos);
}

// The report goes on the user's own screen: what the failing handler's statements changed is
// never painted, and the display is given back for the report.
TEST(Modal, TheUntrappedReportPaintsNothingMoreAndGivesTheUsersScreenBack) {
  Harness h({30, 10});
  FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
  // The caption set succeeds and the width set then throws, so the form holds a change that hasn't
  // been painted when the error leaves the handler.
  main.events = {{"mnuOpen", EventKind::Click, [](Application& app) {
                    app.form("frmMain").control("lblLeft").set_caption("Half");
                    app.form("frmMain").control("txtLeft").set_width(0);  // 380
                  }}};
  h.app->describe(main);
  h.queue({alt('f'), typed('o')});
  EXPECT_THROW(h.app->ShowModal("frmMain"), RunTimeError);
  // Counted after the error and before the release, so a repaint made by the release itself would
  // show up as a difference.
  const std::size_t frames = h.backend->frames.size();
  h.app->release_display_for_report();
  EXPECT_EQ(h.backend->frames.size(), frames);
  EXPECT_EQ(h.screen().row_text(6).find("Half"), std::string::npos);
  EXPECT_EQ(h.backend->ends(), std::vector<ScreenEnd>{ScreenEnd::ForReport});
}

TEST(Modal, ShowingAVisibleFormIs400AndAnErrorCarriesItsHandlersModule) {
  Harness h;
  FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
  main.events = {
      {"mnuOpen", EventKind::Click, [](Application& app) { app.ShowModal("frmMain"); }},
      {"mnuQuit", EventKind::Click,
       [](Application& app) { app.form("frmMain").control("txtLeft").set_width(0); }},
  };
  h.app->describe(main);
  const std::pair<Event, int> cases[] = {{typed('o'), err::kFormAlreadyDisplayed},
                                         {typed('x'), err::kInvalidPropertyValue}};
  for (const auto& [item, number] : cases) {
    Harness fresh;
    fresh.app->describe(main);
    // The second key picks the item by its access letter: 'o' runs Open, which shows the form that
    // is already up, and 'x' runs Exit, which sets a width of 0.
    fresh.queue({alt('f'), item});
    try {
      fresh.app->ShowModal("frmMain");
      ADD_FAILURE() << "no error escaped";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), number);
      ASSERT_TRUE(e.module().has_value());
      EXPECT_EQ(e.module()->name, "MAIN");
    }
    // The error alone doesn't end the display; that takes the call to release_display_for_report.
    EXPECT_TRUE(fresh.backend->ends().empty()) << "the last picture stays for the report";
    fresh.app->release_display_for_report();
    EXPECT_EQ(fresh.backend->ends(), std::vector<ScreenEnd>{ScreenEnd::ForReport});
  }
}

// Runs out of memory the next time it is asked to show a frame.
class StarvedBackend : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  void present(const CellGrid& grid, const Cursor& cursor) override {
    if (starve) {
      // Cleared before the throw, so only one frame fails and later ones are painted as usual.
      starve = false;
      throw std::bad_alloc();
    }
    HeadlessBackend::present(grid, cursor);
  }
  bool starve = false;
};

// Memory runs out in two places: inside MsgBox, when the backend is asked for a frame, and in the
// handler's own code. Both must come out as a RunTimeError with the handler's module, but only
// MsgBox was given a statement, so only there is the address compared.
TEST(Modal, RunningOutOfMemoryIsError7OfTheStatementAndTheHandlersModule) {
  const Site statement = Site::current();
  const std::pair<Event, bool> cases[] = {{typed('o'), true}, {typed('x'), false}};
  for (const auto& [item, in_forms_operation] : cases) {
    auto owned = std::make_unique<StarvedBackend>(Size{30, 10});
    // Taken before the pointer is moved into the application. The object itself doesn't move, so
    // the reference holds as long as app lives.
    StarvedBackend& backend = *owned;
    Application app(std::move(owned));
    FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
    main.events = {
        {"mnuOpen", EventKind::Click,
         [&](Application& a) {
           // Armed only inside the handler, so the form's earlier frames are painted and the
           // failure falls in the MsgBox call.
           backend.starve = true;
           a.MsgBox("Moved", "Main", statement);
         }},
        {"mnuQuit", EventKind::Click, [](Application&) { throw std::bad_alloc(); }},
    };
    app.describe(main);
    backend.queue(alt('f'));
    backend.queue(item);
    try {
      app.ShowModal("frmMain");
      ADD_FAILURE() << "no error escaped";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), err::kOutOfMemory);
      ASSERT_TRUE(e.module().has_value());
      EXPECT_EQ(e.module()->name, "MAIN");
      if (in_forms_operation) {
        EXPECT_EQ(e.address(), CodeAddress::of(statement));
      }
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "escaped as std::bad_alloc";
    }
  }
}

// A binding needs a source in the design that can raise the event, a handler that can be called,
// and no second binding for the same event. One bad binding refuses the whole description.
TEST(Modal, DescribeRefusesABindingThatCouldNeverRun) {
  // Does nothing but is callable, so a refusal comes from the binding and not from an empty
  // handler.
  const Handler handler = [](Application&) {};
  struct Case {
    const char* what;
    std::vector<EventBinding> events;
    bool refused;
  };
  const Case cases[] = {
      {"every kind of source that is clicked",
       {{"frmMain", EventKind::Load, handler},
        {"mnuOpen", EventKind::Click, handler},
        {"cmdGo", EventKind::Click, handler}},
       false},
      {"a misspelt item", {{"mnuOpne", EventKind::Click, handler}}, true},
      {"a menu title", {{"mnuFile", EventKind::Click, handler}}, true},
      {"a separator", {{"mnuSep", EventKind::Click, handler}}, true},
      {"a label", {{"lblLeft", EventKind::Click, handler}}, true},
      {"Load under another name", {{"frmDialog", EventKind::Load, handler}}, true},
      {"no handler", {{"mnuOpen", EventKind::Click, Handler{}}}, true},
      {"twice",
       {{"mnuOpen", EventKind::Click, handler}, {"mnuOpen", EventKind::Click, handler}},
       true},
  };
  for (const Case& c : cases) {
    Harness h;
    FormDescription description{main_design(), ModuleName{"MAIN"}, c.events};
    if (c.refused) {
      EXPECT_THROW(h.app->describe(description), std::invalid_argument) << c.what;
      // A refused description leaves no trace: the form's name is still unknown when it is loaded.
      EXPECT_THROW(h.app->LoadForm("frmMain"), RunTimeError) << c.what << ": not described";
    } else {
      EXPECT_NO_THROW(h.app->describe(description)) << c.what;
    }
  }
}

// The Load handler returns normally, and ShowModal then finds that the form it was about to show
// is gone. The error is raised outside the handler, so it carries no module, and the display isn't
// opened.
TEST(Modal, AFormUnloadedByItsOwnLoadHandlerIs364) {
  Harness h;
  FormDescription dialog{dialog_design(), ModuleName{"DIALOG"}, {}};
  dialog.events = {
      {"frmDialog", EventKind::Load, [](Application& app) { app.UnloadForm("frmDialog"); }}};
  h.app->describe(dialog);
  try {
    h.app->ShowModal("frmDialog");
    FAIL() << "shown after all";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kObjectUnloaded);
    EXPECT_FALSE(e.module().has_value()) << "ShowModal's own error, not the handler's";
  }
  EXPECT_FALSE(h.backend->is_open());
}

// The main form's ShowModal is still on the call stack below the dialog's, so the form can't be
// unloaded from there. The error passes the dialog's handler first and the About handler next; the
// module set first must survive the second.
TEST(Modal, UnloadingAFormWhoseShowWaitsUnderAnotherIs365) {
  Nested n;
  FormDescription dialog{dialog_design(), ModuleName{"DIALOG"}, {}};
  dialog.events = {
      {"cmdOk", EventKind::Click, [](Application& app) { app.UnloadForm("frmMain"); }}};
  // Replaces the description that Nested gave for the dialog. This comes before the dialog is
  // loaded, so its OK button gets the new handler.
  n.h.app->describe(dialog);
  n.h.queue({alt('h'), typed('a'), key(Key::Enter)});
  try {
    n.h.app->ShowModal("frmMain");
    FAIL() << "unloaded under its own nested show";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kUnableToUnload);
    ASSERT_TRUE(e.module().has_value());
    EXPECT_EQ(e.module()->name, "DIALOG") << "the innermost handler names the module";
  }
}

TEST(Modal, LoadRunsOnceAndAReloadStartsFromTheDesign) {
  Harness h;
  int loads = 0;
  FormDescription dialog{dialog_design(), ModuleName{"DIALOG"}, {}};
  dialog.events = {{"frmDialog", EventKind::Load, [&](Application&) { ++loads; }}};
  h.app->describe(dialog);
  h.app->LoadForm("frmDialog");
  h.app->LoadForm("frmDialog");
  EXPECT_EQ(loads, 1);
  Form& first = h.app->form("frmDialog");
  EXPECT_FALSE(first.visible());
  // Kept past the unload on purpose: using it afterwards must raise an error, so the control
  // object has to outlive its form's unloading.
  Control& ok = first.control("cmdOk");
  ok.set_caption("Changed");
  h.app->UnloadForm("frmDialog");
  // A control of the unloaded form is not there any more.
  EXPECT_THROW((void)ok.caption(), RunTimeError);
  h.app->UnloadForm("frmDialog");  // not loaded: nothing
  // A load after an unload builds the form anew: Load runs a second time and the caption is the
  // design's "OK", not "Changed".
  h.app->LoadForm("frmDialog");
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(h.app->form("frmDialog").control("cmdOk").caption(), "OK");
  EXPECT_FALSE(h.backend->is_open()) << "loading shows nothing";
}

// The first flag ends the program from a handler while the main form is visible; the second ends
// it after a dialog has been shown and closed. With neither, nothing has opened the display, and
// no end is expected.
struct EndCase {
  const char* what;
  bool show_form;
  bool open_without_form;
  std::vector<ScreenEnd> ends;
};

TEST(Modal, EndProgramClearsOnlyWhenAFormIsVisible) {
  const EndCase cases[] = {
      {"form visible", true, false, {ScreenEnd::Cleared}},
      {"nothing open", false, false, {}},
      {"display open, no form", false, true, {ScreenEnd::Restore}},
  };
  for (const auto& c : cases) {
    Harness h;
    FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
    main.events = {{"mnuQuit", EventKind::Click, [](Application& app) { app.EndProgram(); }}};
    h.app->describe(main);
    FormDescription dialog{dialog_design(), ModuleName{"DIALOG"}, {}};
    dialog.events = {
        {"cmdOk", EventKind::Click, [](Application& app) { app.UnloadForm("frmDialog"); }}};
    h.app->describe(dialog);
    try {
      if (c.show_form) {
        h.queue({alt('f'), typed('x')});
        h.app->ShowModal("frmMain");
      } else if (c.open_without_form) {
        // Enter presses OK, which has the focus. Its handler unloads the dialog, so ShowModal
        // returns and EndProgram runs with the display open but no form visible.
        h.queue({key(Key::Enter)});
        h.app->ShowModal("frmDialog");  // shown and closed again: the display stays open
        h.app->EndProgram();
      } else {
        h.app->EndProgram();
      }
      ADD_FAILURE() << c.what << ": returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.exit_code, 0) << c.what;
    }
    EXPECT_EQ(h.backend->ends(), c.ends) << c.what;
  }
}

TEST(Modal, EndProgramClosesTheFilesBeforeTheScreenAndReportsTheirFailure) {
  Harness h;
  FormDescription main{main_design(), ModuleName{"MAIN"}, {}};
  main.events = {{"mnuQuit", EventKind::Click, [](Application& app) { app.EndProgram(); }}};
  h.app->describe(main);
  int closed_with_screen_up = 0;
  h.app->on_end([&] {
    // Counts a call only while the display hasn't been ended, so the final value of 1 shows both
    // the order and that the hook ran once.
    closed_with_screen_up += h.backend->ends().empty() ? 1 : 0;
    throw RunTimeError(err::kDiskFull);
  });
  h.queue({alt('f'), typed('x')});
  try {
    h.app->ShowModal("frmMain");
    ADD_FAILURE() << "returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskFull);
    // EndProgram was called from a handler of the main form, so the hook's failure carries that
    // form's module like an error of the handler itself.
    EXPECT_EQ(e.module()->name, "MAIN");
  } catch (const ProgramEnd&) {
    ADD_FAILURE() << "a failed close must not end the run as if all went well";
  }
  EXPECT_EQ(closed_with_screen_up, 1);
  EXPECT_TRUE(h.backend->ends().empty()) << "the screen stays for the report";
}

}  // namespace
}  // namespace bootduet::forms
