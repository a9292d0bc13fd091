#include <gtest/gtest.h>

#include "forms/controls/testing/forms_test_support.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

std::string ch(unsigned char c) {
  return std::string(1, static_cast<char>(c));
}
std::string rep(unsigned char c, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(c));
}

const std::vector<std::string> kItems = {"mnuOpen", "mnuQuit", "mnuAbout"};

TEST(MenuBar, OpenMenuShowsFrameItemsSeparatorAndMarkedAccessKeys) {
  Harness h({30, 10});
  std::vector<std::string> log;
  h.app->describe(describe_with_log(main_design(), log, kItems));
  h.queue({alt('f')});
  h.show_until_input_ends("frmMain");
  const CellGrid& s = h.screen();

  // The open title is shown inverted, its access letter in yellow.
  EXPECT_EQ(s.row_attrs(1).substr(2 * 2, 12), "70e070707070");
  EXPECT_EQ(s.row_text(2).substr(2, 8),
            ch(glyph::kTopLeft) + rep(glyph::kHorizontal, 6) + ch(glyph::kTopRight));
  EXPECT_EQ(s.row_text(3).substr(2, 8), ch(glyph::kVertical) + " Open " + ch(glyph::kVertical));
  EXPECT_EQ(s.row_attrs(3).substr(2 * 2, 16),
            "07"
            "70"
            "e0707070"
            "70"
            "07");
  EXPECT_EQ(s.row_text(4).substr(2, 8),
            ch(glyph::kTeeRight) + rep(glyph::kHorizontal, 6) + ch(glyph::kTeeLeft));
  EXPECT_EQ(s.row_text(5).substr(2, 8), ch(glyph::kVertical) + " Exit " + ch(glyph::kVertical));
  EXPECT_EQ(s.row_attrs(5).substr(2 * 2, 16),
            "07"
            "07"
            "07170707"
            "07"
            "07");
  EXPECT_EQ(s.row_text(6).substr(2, 8),
            ch(glyph::kBottomLeft) + rep(glyph::kHorizontal, 6) + ch(glyph::kBottomRight));
  EXPECT_FALSE(h.backend->cursor().visible) << "no cursor while a menu is open";
  EXPECT_TRUE(log.empty());
}

struct MenuCase {
  const char* what;
  std::vector<Event> input;
  std::vector<std::string> ran;
};

TEST(MenuBar, KeysAndClicksChooseItems) {
  const MenuCase cases[] = {
      {"Alt+F Enter", {alt('f'), key(Key::Enter)}, {"mnuOpen"}},
      {"Down skips the separator", {alt('f'), key(Key::Down), key(Key::Enter)}, {"mnuQuit"}},
      {"Down wraps", {alt('f'), key(Key::Down), key(Key::Down), key(Key::Enter)}, {"mnuOpen"}},
      {"Up wraps", {alt('f'), key(Key::Up), key(Key::Enter)}, {"mnuQuit"}},
      {"item letter", {alt('f'), typed('x')}, {"mnuQuit"}},
      {"item letter upper case", {alt('f'), typed('X')}, {"mnuQuit"}},
      {"item letter with Alt", {alt('f'), alt('x')}, {"mnuQuit"}},
      {"Right to the neighbour", {alt('f'), key(Key::Right), key(Key::Enter)}, {"mnuAbout"}},
      {"Left wraps", {alt('f'), key(Key::Left), key(Key::Enter)}, {"mnuAbout"}},
      {"Alt+other title", {alt('f'), alt('h'), key(Key::Enter)}, {"mnuAbout"}},
      {"F10 Down Enter", {key(Key::F10), key(Key::Down), key(Key::Enter)}, {"mnuOpen"}},
      {"F10 Right Enter Enter",
       {key(Key::F10), key(Key::Right), key(Key::Enter), key(Key::Enter)},
       {"mnuAbout"}},
      {"F10 then a title letter", {key(Key::F10), typed('h'), typed('a')}, {"mnuAbout"}},
      {"Esc closes", {alt('f'), key(Key::Escape), typed('x'), key(Key::Enter)}, {}},
      {"F10 Esc", {key(Key::F10), key(Key::Escape), key(Key::Enter)}, {}},
      {"unknown Alt letter", {alt('z'), key(Key::Enter)}, {}},
      {"a plain letter is not a title", {typed('f'), typed('o')}, {}},
      {"each choice once",
       {alt('f'), key(Key::Enter), alt('h'), typed('a')},
       {"mnuOpen", "mnuAbout"}},
      {"click title then item",
       {click(3, 1), release(3, 1), click(4, 5), release(4, 5)},
       {"mnuQuit"}},
      {"a press on an item alone chooses nothing", {click(3, 1), release(3, 1), click(4, 5)}, {}},
      {"press on an item, drag to another, release there",
       {click(3, 1), release(3, 1), click(4, 3), drag(4, 4), drag(4, 5), release(4, 5)},
       {"mnuQuit"}},
      {"press on an item, release outside: nothing, the menu open, the item highlighted",
       {click(3, 1), release(3, 1), click(4, 5), drag(25, 8), release(25, 8), key(Key::Enter)},
       {"mnuQuit"}},
      {"click on the separator does nothing",
       {click(3, 1), release(3, 1), click(4, 4), release(4, 4), key(Key::Enter)},
       {"mnuOpen"}},
      {"click elsewhere closes", {click(3, 1), click(25, 8), typed('x'), key(Key::Enter)}, {}},
      {"click the open title closes", {click(3, 1), click(3, 1), typed('o')}, {}},
      // The button held from a title: File at 2-7, Help at 8-13; File's items at 3-5 (4 is the
      // separator), Help's About at 3.
      {"press, drag, release on an item",
       {click(3, 1), drag(4, 3), drag(4, 5), release(4, 5)},
       {"mnuQuit"}},
      {"drag to another title, then its item",
       {click(3, 1), drag(9, 1), drag(9, 3), release(9, 3)},
       {"mnuAbout"}},
      {"release on the title leaves it open",
       {click(3, 1), release(3, 1), key(Key::Enter)},
       {"mnuOpen"}},
      {"release on the separator leaves it open",
       {click(3, 1), drag(4, 4), release(4, 4), key(Key::Enter)},
       {"mnuOpen"}},
      {"release outside chooses nothing and leaves it open",
       {click(3, 1), drag(4, 5), drag(25, 8), release(25, 8), key(Key::Up), key(Key::Enter)},
       {"mnuOpen"}},
      {"a release without a press on a title does nothing",
       {alt('f'), release(25, 8), release(4, 3), key(Key::Down), key(Key::Enter)},
       {"mnuQuit"}},
  };
  for (const auto& c : cases) {
    Harness h({30, 10});
    std::vector<std::string> log;
    h.app->describe(describe_with_log(main_design(), log, kItems));
    for (const auto& e : c.input) h.backend->queue(e);
    h.show_until_input_ends("frmMain");
    EXPECT_EQ(log, c.ran) << c.what;
  }
}

TEST(MenuBar, ClickHandlerRunsAfterTheMenuClosedAndItsFrameShowsTheMenuGone) {
  Harness h({30, 10});
  bool active_seen = true;
  FormDescription description{main_design(), ModuleName{"TEST"}, {}};
  description.events.push_back({"mnuQuit", EventKind::Click, [&](Application& app) {
                                  active_seen = app.form("frmMain").menu_bar().active();
                                  app.form("frmMain").control("lblLeft").set_caption("Ran");
                                }});
  h.app->describe(description);
  h.queue({alt('f'), key(Key::Up), key(Key::Enter)});
  h.show_until_input_ends("frmMain");
  EXPECT_FALSE(active_seen);
  // Closing the menu and running the handler make one frame.
  ASSERT_EQ(h.backend->frames.size(), 4u);
  const CellGrid& seen = h.screen();
  EXPECT_NE(seen.row_text(6).find("Ran"), std::string::npos);
  for (int row = 2; row <= 6; ++row) {
    EXPECT_EQ(seen.row_text(row).find("Exit"), std::string::npos) << row;
    EXPECT_NE(seen.at(2, row).ch, glyph::kTeeRight) << row;
  }
  EXPECT_EQ(seen.row_attrs(1).substr(2 * 2, 4), "0717") << "title no longer highlighted";
}

}  // namespace
}  // namespace bootduet::forms
