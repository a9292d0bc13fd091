#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "about/about_form.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"

namespace bootduet::about {
namespace {

// Keeps every frame, so the box can be looked at while it was up.
class RecordingBackend : public forms::HeadlessBackend {
 public:
  void present(const forms::CellGrid& grid, const forms::Cursor& cursor) override {
    forms::HeadlessBackend::present(grid, cursor);
    frames.push_back(grid);
  }
  std::vector<forms::CellGrid> frames;
};

struct Shown {
  forms::CellGrid picture;
  bool closed_by_escape = false;
};

// Opens the box, tries Esc and a typed key, then presses OK with Enter.
Shown open_and_close(forms::Application& app, RecordingBackend& backend) {
  backend.frames.clear();
  backend.queue(forms::KeyEvent{forms::Key::Escape, 0, {}});
  backend.queue(forms::KeyEvent{forms::Key::Char, 'x', {}});
  backend.queue(forms::KeyEvent{forms::Key::Enter, 0, {}});
  app.ShowModal(kFormName);
  Shown shown;
  shown.closed_by_escape = !backend.queue_empty();
  for (const auto& frame : backend.frames) {
    if (frame.row_text(5).find("About BOOTDUET 1.02") != std::string::npos) {
      shown.picture = frame;
    }
  }
  return shown;
}

TEST(AboutBox, ShowsNameCentredAndOnlyOkClosesIt) {
  auto owned = std::make_unique<RecordingBackend>();
  RecordingBackend& backend = *owned;
  forms::Application app(std::move(owned));
  app.describe(about_form());

  const Shown first = open_and_close(app, backend);
  EXPECT_FALSE(first.closed_by_escape);
  ASSERT_GT(first.picture.width(), 0) << "the box was never drawn";
  // Inside row 1 is screen row 7; the 52-wide label starts at column 13 and centres its 24
  // characters 14 cells in.
  EXPECT_EQ(first.picture.row_text(7).substr(27, 24), "BOOTDUET 1.02 for MS-DOS");
  EXPECT_EQ(first.picture.row_attrs(7).substr(2 * 27, 2), "09");
  // The box covers columns 8 to 68 in light blue; outside it nothing of it is drawn.
  EXPECT_EQ(first.picture.at(8, 12).attr.bg, 9);
  EXPECT_EQ(first.picture.at(68, 12).attr.bg, 9);
  EXPECT_NE(first.picture.at(69, 12).attr.bg, 9);
  EXPECT_THROW(app.form(kFormName), RunTimeError) << "OK unloads the form";

  const Shown second = open_and_close(app, backend);
  EXPECT_EQ(second.picture, first.picture);
}

}  // namespace
}  // namespace bootduet::about
