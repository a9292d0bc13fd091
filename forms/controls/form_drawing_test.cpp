#include <gtest/gtest.h>

#include "forms/controls/testing/forms_test_support.h"
#include "forms/screen/box_drawing.h"

namespace bootduet::forms {
namespace {

using namespace forms::testing;

std::string rep(unsigned char ch, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(ch));
}
std::string ch(unsigned char c) {
  return std::string(1, static_cast<char>(c));
}
std::string attrs(std::string_view pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

TEST(FormDrawing, MaximizedFormWithMenuBarCaptionAndControlsClipped) {
  Harness h({30, 10});
  // File > Open moves the label past the inside's right edge.
  FormDescription description{main_design(), ModuleName{"TEST"}, {}};
  description.events = {{"mnuOpen", EventKind::Click, [](Application& app) {
                           app.form("frmMain").control("lblLeft").set_left(22);
                         }}};
  h.app->describe(description);
  h.queue({alt('f'), typed('o')});
  h.show_until_input_ends("frmMain");
  const CellGrid& s = h.backend->frames.front();

  EXPECT_EQ(s.row_text(0), ch(glyph::kTopLeft) + rep(glyph::kHorizontal, 11) + " Main " +
                               rep(glyph::kHorizontal, 11) + ch(glyph::kTopRight));
  EXPECT_EQ(s.row_attrs(0), attrs("47", 30));
  // The bar: titles one blank apart, access letters marked in white on the bar's grey.
  EXPECT_EQ(s.row_text(1),
            ch(glyph::kVertical) + "  File  Help " + std::string(15, ' ') + ch(glyph::kVertical));
  EXPECT_EQ(s.row_attrs(1),
            "47" + attrs("07", 2) + "17" + attrs("07", 5) + "17" + attrs("07", 19) + "47");
  // Inside row 4 and 5: the label centred in its 10 cells, the button with its caption.
  EXPECT_EQ(s.row_text(6).substr(0, 12), ch(glyph::kVertical) + "   Left   " + " ");
  EXPECT_EQ(s.row_attrs(6).substr(0, 24), "47" + attrs("07", 10) + "47");
  EXPECT_EQ(s.row_text(7).substr(1, 6), "  Go  ");
  EXPECT_EQ(s.row_text(9),
            ch(glyph::kBottomLeft) + rep(glyph::kHorizontal, 28) + ch(glyph::kBottomRight));

  // A label moved past the inside's right edge is cut there; the frame stays.
  EXPECT_EQ(h.screen().row_text(6).substr(24, 6), "  Lef" + ch(glyph::kVertical));
  EXPECT_EQ(h.screen().row_attrs(6).substr(2 * 26, 8),
            "070707"
            "47");
}

TEST(FormDrawing, ControlMenuAndWindowButtonsOnlyWhenTheDesignAsks) {
  struct Case {
    bool control_menu, min_button, max_button;
    std::string left, right;  // the top line's first six and last seven cells
  };
  const std::string line3 = rep(glyph::kHorizontal, 3);
  const Case cases[] = {
      {false, false, false, ch(glyph::kTopLeft) + line3 + rep(glyph::kHorizontal, 2),
       line3 + line3 + ch(glyph::kTopRight)},
      {true, true, true,
       ch(glyph::kTopLeft) + "[" + ch(glyph::kControlMenu) + "]" + rep(glyph::kHorizontal, 2),
       "[" + ch(glyph::kArrowDown) + "][" + ch(glyph::kArrowUp) + "]" + ch(glyph::kTopRight)},
  };
  for (const auto& c : cases) {
    Harness h({30, 10});
    FormDesign design = main_design();
    design.control_menu = c.control_menu;
    design.min_button = c.min_button;
    design.max_button = c.max_button;
    h.app->describe(FormDescription{design, ModuleName{"TEST"}, {}});
    h.show_until_input_ends("frmMain");
    EXPECT_EQ(h.screen().row_text(0).substr(0, 6), c.left);
    EXPECT_EQ(h.screen().row_text(0).substr(23, 7), c.right);
  }
}

TEST(FormDrawing, MaximizedFormFollowsAResize) {
  Harness h({30, 10});
  h.app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}});
  h.queue({ResizeEvent{40, 12}});
  h.show_until_input_ends("frmMain");
  Form& form = h.app->form("frmMain");
  EXPECT_EQ(form.width(), 40);
  EXPECT_EQ(form.height(), 12);
  ASSERT_EQ(h.screen().width(), 40);
  ASSERT_EQ(h.screen().height(), 12);
  EXPECT_EQ(h.screen().at(39, 0).ch, glyph::kTopRight);
  EXPECT_EQ(h.screen().at(0, 11).ch, glyph::kBottomLeft);
  EXPECT_EQ(h.screen().row_text(0).substr(17, 6), " Main ");
}

TEST(FormDrawing, SolidFrameIsABandWithTheCaptionAndThreeRowButtons) {
  Harness h({24, 9});
  FormDesign design = dialog_design();
  design.controls.push_back(
      make_control("cmdNo", ControlKind::CommandButton, 1, 14, 3, 3, "No", 1, true));
  h.app->describe(FormDescription{design, ModuleName{"TEST"}, {}});
  h.show_until_input_ends("frmDialog");
  const CellGrid& s = h.screen();

  // Outside the form the screen is blank light grey on black.
  EXPECT_EQ(s.row_text(0), std::string(24, ' '));
  EXPECT_EQ(s.row_attrs(0), attrs("70", 24));
  EXPECT_EQ(s.row_text(1), std::string(9, ' ') + "Dialog" + std::string(9, ' '));
  EXPECT_EQ(s.row_attrs(1), attrs("70", 2) + attrs("09", 20) + attrs("70", 2));
  EXPECT_EQ(s.row_text(7), std::string(24, ' '));
  EXPECT_EQ(s.row_attrs(7), attrs("70", 2) + attrs("09", 20) + attrs("70", 2));

  // cmdOk has the focus: a double frame (a bright caption would not read on light grey);
  // cmdNo a single frame.
  EXPECT_EQ(
      s.row_text(3).substr(8, 8),
      ch(glyph::kDoubleTopLeft) + rep(glyph::kDoubleHorizontal, 6) + ch(glyph::kDoubleTopRight));
  EXPECT_EQ(s.row_text(4).substr(8, 8),
            ch(glyph::kDoubleVertical) + "  OK  " + ch(glyph::kDoubleVertical));
  EXPECT_EQ(s.row_attrs(4).substr(2 * 8, 16), "0707070707070707");
  EXPECT_EQ(s.row_text(5).substr(8, 8), ch(glyph::kDoubleBottomLeft) +
                                            rep(glyph::kDoubleHorizontal, 6) +
                                            ch(glyph::kDoubleBottomRight));
  // cmdNo asked for width 3 and stands at inside column 14, i.e. screen column 17.
  EXPECT_EQ(s.row_text(3).substr(17, 3),
            ch(glyph::kTopLeft) + ch(glyph::kHorizontal) + ch(glyph::kTopRight));
  EXPECT_EQ(s.row_text(4).substr(17, 3), ch(glyph::kVertical) + "N" + ch(glyph::kVertical));
  EXPECT_FALSE(h.backend->cursor().visible) << "no cursor while a button has the focus";
}

struct LabelCase {
  int width;
  int height;
  std::string caption;
  std::vector<std::string> rows;
};

TEST(FormDrawing, LabelsCentreTheirCaptionAndWrapIt) {
  const LabelCase cases[] = {
      {12, 1, "AUTOEXEC", {"  AUTOEXEC  "}},
      {11, 1, "ab", {"    ab     "}},
      {12, 3, "one two three four", {"  one two   ", " three four ", "            "}},
      {4, 2, "abcdefg", {"abcd", "efg "}},
      {6, 1, "cut off here", {" cut  "}},
      {5, 2, "a  b", {"a  b ", "     "}},
  };
  for (const auto& c : cases) {
    Harness h({c.width, c.height});
    FormDesign design;
    design.name = "frmLabel";
    design.frame = FrameStyle::None;
    design.width = c.width;
    design.height = c.height;
    design.attr = Attr{0, 7};
    design.controls = {
        make_control("lbl", ControlKind::Label, 0, 0, c.height, c.width, c.caption, 0, false)};
    h.app->describe(FormDescription{design, ModuleName{"TEST"}, {}});
    h.show_until_input_ends("frmLabel");
    for (int row = 0; row < c.height; ++row) {
      EXPECT_EQ(h.screen().row_text(row), c.rows[static_cast<std::size_t>(row)])
          << c.caption << " row " << row;
    }
  }
}

}  // namespace
}  // namespace bootduet::forms

namespace bootduet::forms {
namespace {

using namespace forms::testing;

// A key or paste a text box takes redraws that box alone and says so in the grid's damage; the
// picture is still the one drawing everything afresh gives (a resize to the same size does).
TEST(FormDrawing, InputToABoxRedrawsThatBoxAloneAndThePictureIsTheWholeOne) {
  // Escape closes the File menu, then goes to the box, which leaves it to the form.
  const std::vector<Event> input = {typed('a'),       typed('b'),         key(Key::Tab),
                                    typed('c'),       PasteEvent{"x\ny"}, alt('f'),
                                    key(Key::Escape), key(Key::Escape),   shift_tab(),
                                    key(Key::Left),   typed('d')};
  Harness partial({30, 10});
  Harness whole({30, 10});
  for (Harness* h : {&partial, &whole}) {
    h->app->describe(FormDescription{main_design(), ModuleName{"TEST"}, {}});
    for (const Event& e : input) {
      h->backend->queue(e);
      if (h == &whole) h->backend->queue(ResizeEvent{30, 10});
    }
    h->show_until_input_ends("frmMain");
  }
  ASSERT_EQ(partial.backend->frames.size(), input.size() + 1);
  ASSERT_EQ(whole.backend->frames.size(), 2 * input.size() + 1);
  const Rect left_box{1, 2, 10, 4};
  const Rect right_box{11, 2, 10, 4};
  const Rect all{0, 0, 30, 10};
  const std::vector<Rect> damage = {left_box, left_box, all, right_box, right_box, all,
                                    all,      all,      all, left_box,  left_box};
  for (std::size_t k = 1; k <= input.size(); ++k) {
    EXPECT_EQ(partial.backend->frames[k], whole.backend->frames[2 * k]) << "after input " << k;
    EXPECT_EQ(partial.backend->cursors[k], whole.backend->cursors[2 * k]) << "after input " << k;
    EXPECT_EQ(partial.backend->frames[k].damage(), damage[k - 1]) << "after input " << k;
  }
}

}  // namespace
}  // namespace bootduet::forms
