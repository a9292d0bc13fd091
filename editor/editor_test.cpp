/*
 * Drives the editor's load, save and window commands with a headless screen and real files in a
 * scratch directory, then checks the boxes, the bytes on disk and the control geometry. Loading
 * the form fills the boxes and stores the path prefix in the shared EditorState. The save tests
 * call the handler directly with the same files, command line and state, so a load must come
 * first. One test builds a real FAT image to count how often a load opens it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dos/testing/image_openings.h"
#include "editor/bootduet_form.h"
#include "editor/handlers.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::editor {
namespace {

namespace fs = std::filesystem;
using dos::testing::descriptors_on;
using dos::testing::ImageOpenings;

// When no bytes come back the placeholder is returned, so a comparison fails with readable text
// instead of an exception.
std::string read_bytes(const fs::path& path) {
  return test_support::read_bytes(path).value_or("<missing>");
}

// A scratch DOS tree with both files, and the editor form loaded from it.
class EditorFixture : public ::testing::Test {
 protected:
  // The form is not loaded here, so that a test can first change the tree, as the failed-load test
  // does by removing CONFIG.SYS.
  void SetUp() override {
    tree_.write("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    tree_.write("CONFIG.SYS", "FILES=40\r\n");
  }

  // The command tail is upper-cased, so the lower-case temp path is found by case matching.
  void load(forms::Size size = {80, 25}) {
    command_line_ = std::make_unique<dos::CommandLine>(root_.string());
    auto backend = std::make_unique<forms::HeadlessBackend>(size);
    // The plain pointer is taken before the move hands ownership to the Application; it is valid
    // only as long as that Application lives.
    backend_ = backend.get();
    app_ = std::make_unique<forms::Application>(std::move(backend));
    app_->describe(bootduet_form(files_, *command_line_, state_));
    app_->LoadForm(kFormName);
  }

  // Both accessors go through app_, which is null until load() has run.
  forms::Form& form() { return app_->form(kFormName); }
  forms::Control& control(std::string_view name) { return form().control(name); }

  // Declaration order matters: root_ refers into tree_, and app_ comes last so that it is
  // destroyed first, while the files, state and command line its handlers refer to still exist.
  test_support::ScratchDir tree_;
  const fs::path& root_ = tree_.root();
  dos::Files files_;
  EditorState state_;
  std::unique_ptr<dos::CommandLine> command_line_;
  forms::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<forms::Application> app_;
};

TEST_F(EditorFixture, LoadFillsBothBoxesAndRemembersThePrefix) {
  load();
  EXPECT_EQ(control("txtAutoexecBat").text(), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  EXPECT_EQ(control("txtConfigSys").text(), "FILES=40\r\n");
  std::string upper = root_.string();
  // Only a to z change, by the ASCII distance of 32 ('a' 97 becomes 'A' 65); digits, slashes and
  // other bytes stay as they are.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_EQ(state_.drive_prefix, upper);
}

TEST_F(EditorFixture, SaveWritesEachTextWithOneMoreCrLfAndRecreatesADeletedFile) {
  load();
  control("txtConfigSys").set_text("FILES=30\r\nBUFFERS=9\r\n");
  fs::remove(root_ / "AUTOEXEC.BAT");
  mnuSave_Click(*app_, EditorServices{files_, *command_line_, state_});
  EXPECT_EQ(read_bytes(root_ / "AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n\r\n");
  EXPECT_EQ(read_bytes(root_ / "CONFIG.SYS"), "FILES=30\r\nBUFFERS=9\r\n\r\n");
  // Twice in a row writes the same bytes again.
  mnuSave_Click(*app_, EditorServices{files_, *command_line_, state_});
  // The extra CR LF goes to the file and never into the box, so repeated saves do not grow the
  // file.
  EXPECT_EQ(read_bytes(root_ / "CONFIG.SYS"), "FILES=30\r\nBUFFERS=9\r\n\r\n");
}

TEST_F(EditorFixture, SaveFailingOnAutoexecLeavesConfigUntouched) {
  load();
  // This replaces the whole permission set, which drops the owner's write bit.
  fs::permissions(root_ / "AUTOEXEC.BAT", fs::perms::owner_read | fs::perms::group_read);
  // The box now differs from the disk, so a write to CONFIG.SYS would show in the last check.
  control("txtConfigSys").set_text("CHANGED\r\n");
  try {
    mnuSave_Click(*app_, EditorServices{files_, *command_line_, state_});
    FAIL() << "a read-only AUTOEXEC.BAT must not be written";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 75);
  }
  EXPECT_EQ(read_bytes(root_ / "AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  EXPECT_EQ(read_bytes(root_ / "CONFIG.SYS"), "FILES=40\r\n");
}

TEST_F(EditorFixture, FailedLoadShowsTheMessageThenEndsWithZero) {
  fs::remove(root_ / "CONFIG.SYS");
  command_line_ = std::make_unique<dos::CommandLine>(root_.string());
  auto backend = std::make_unique<forms::HeadlessBackend>();
  backend_ = backend.get();
  // The key has to be queued before LoadForm, because the message box waits for it inside the
  // load; that is why this test repeats the steps of load().
  backend_->queue(forms::KeyEvent{forms::Key::Escape, 0, {}});
  app_ = std::make_unique<forms::Application>(std::move(backend));
  app_->describe(bootduet_form(files_, *command_line_, state_));
  try {
    app_->LoadForm(kFormName);
    FAIL() << "the load must end the program";
  } catch (const forms::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_TRUE(backend_->queue_empty()) << "the message box must have waited for its key";
  // An assertion that stops the test, since back() on an empty list is undefined.
  ASSERT_FALSE(backend_->ends().empty());
  EXPECT_EQ(backend_->ends().back(), forms::ScreenEnd::Restore);
}

// The load reads both files from one opening of a disk image and leaves it closed, whether it
// succeeds or fails.
TEST(LoadFromAnImage, OpensTheImageOnceAndLeavesItClosed) {
  test_support::ScratchDir tree;
  const fs::path image = tree.root() / "dos.img";
  tree.write("A.BAT", "@ECHO OFF\r\n");
  tree.write("C.SYS", "FILES=40\r\n");
  // mkfs.fat creates the image with 1440 blocks of 1024 bytes, and "::" is the root of the image
  // given to mcopy by -i. The && makes a failure of either tool fail the command.
  const std::string make = "mkfs.fat -C '" + image.string() + "' 1440 >/dev/null && mcopy -i '" +
                           image.string() + "' '" + (tree.root() / "A.BAT").string() +
                           "' ::AUTOEXEC.BAT";
  ASSERT_EQ(std::system(make.c_str()), 0) << "mkfs.fat and mcopy (dosfstools, mtools)";
  // The failing pass must come first, as the second pass adds CONFIG.SYS to the same image.
  for (const bool with_config : {false, true}) {
    SCOPED_TRACE(with_config ? "both files" : "CONFIG.SYS missing");
    if (with_config) {
      const std::string put = "mcopy -i '" + image.string() + "' '" +
                              (tree.root() / "C.SYS").string() + "' ::CONFIG.SYS";
      ASSERT_EQ(std::system(put.c_str()), 0);
    }
    int openings = 0;
    dos::Files files(std::make_unique<ImageOpenings>(&openings));
    const dos::CommandLine command_line(image.string());
    EditorState state;
    auto backend = std::make_unique<forms::HeadlessBackend>();
    // Only the failing load shows a message box, so only that pass needs a key to close it.
    if (!with_config) backend->queue(forms::KeyEvent{forms::Key::Escape, 0, {}});
    forms::Application app(std::move(backend));
    app.describe(bootduet_form(files, command_line, state));
    try {
      app.LoadForm(kFormName);
      EXPECT_TRUE(with_config);
      EXPECT_EQ(app.form(kFormName).control("txtConfigSys").text(), "FILES=40\r\n");
    } catch (const forms::ProgramEnd&) {
      EXPECT_FALSE(with_config);
    }
    EXPECT_EQ(openings, 1);
    // Checked while `files` and `app` still exist, so the descriptor must have been closed by the
    // end of the load and not by their destructors.
    EXPECT_EQ(descriptors_on(image), 0);
  }
}

struct Geometry {
  bool visible;
  int left;
  int width;
};

// One window command at one screen width, with the geometry expected of both boxes and their
// labels afterwards.
struct ArrangementCase {
  int screen_width;
  void (*command)(forms::Application&);
  Geometry autoexec, config, label3, label4;
};

void expect_geometry(forms::Control& control, const Geometry& want, int screen_width) {
  EXPECT_EQ(control.visible(), want.visible) << control.name() << " at " << screen_width;
  EXPECT_EQ(control.left(), want.left) << control.name() << " at " << screen_width;
  EXPECT_EQ(control.width(), want.width) << control.name() << " at " << screen_width;
}

TEST_F(EditorFixture, WindowCommandsFollowTheFormWidth) {
  // At 80 columns the inner width is 80 - 2 = 78, and each half is 39. Odd inner widths round to
  // even: 79 gives 77 and 38, 81 gives 79 and 40. A hidden control keeps its former place, hence
  // 39, 39 even at 132. At width 5 the boxes are 4 wide, while a maximized label is 3.
  const ArrangementCase cases[] = {
      {80, mnuMaxAutoexec_Click, {true, 0, 78}, {false, 39, 39}, {true, 0, 78}, {false, 39, 39}},
      {80, mnuMaxConfig_Click, {false, 0, 39}, {true, 0, 78}, {false, 0, 39}, {true, 0, 78}},
      {80, mnuRestore_Click, {true, 0, 39}, {true, 39, 39}, {true, 0, 39}, {true, 39, 39}},
      {40, mnuRestore_Click, {true, 0, 19}, {true, 19, 19}, {true, 0, 19}, {true, 19, 19}},
      {132, mnuMaxAutoexec_Click, {true, 0, 130}, {false, 39, 39}, {true, 0, 130}, {false, 39, 39}},
      {132, mnuRestore_Click, {true, 0, 65}, {true, 65, 65}, {true, 0, 65}, {true, 65, 65}},
      {79, mnuRestore_Click, {true, 0, 38}, {true, 38, 38}, {true, 0, 38}, {true, 38, 38}},
      {81, mnuRestore_Click, {true, 0, 40}, {true, 40, 40}, {true, 0, 40}, {true, 40, 40}},
      {5, mnuMaxAutoexec_Click, {true, 0, 4}, {false, 39, 39}, {true, 0, 3}, {false, 39, 39}},
      {5, mnuRestore_Click, {true, 0, 4}, {true, 4, 4}, {true, 0, 4}, {true, 4, 4}},
      // Narrower terminals: the framed form stays 5 wide, clipped, with the results of 5.
      {1, mnuRestore_Click, {true, 0, 4}, {true, 4, 4}, {true, 0, 4}, {true, 4, 4}},
      {2, mnuMaxConfig_Click, {false, 0, 39}, {true, 0, 4}, {false, 0, 39}, {true, 0, 3}},
      {3, mnuRestore_Click, {true, 0, 4}, {true, 4, 4}, {true, 0, 4}, {true, 4, 4}},
      {4, mnuMaxAutoexec_Click, {true, 0, 4}, {false, 39, 39}, {true, 0, 3}, {false, 39, 39}},
  };
  for (const auto& c : cases) {
    // A fresh form for each case, so no geometry carries over from the command before.
    load({c.screen_width, 25});
    control("txtAutoexecBat").set_text("kept\r\n");
    c.command(*app_);
    c.command(*app_);  // a second time changes nothing
    expect_geometry(control("txtAutoexecBat"), c.autoexec, c.screen_width);
    expect_geometry(control("txtConfigSys"), c.config, c.screen_width);
    expect_geometry(control("Label3"), c.label3, c.screen_width);
    expect_geometry(control("Label4"), c.label4, c.screen_width);
    EXPECT_EQ(control("txtAutoexecBat").text(), "kept\r\n");
    // These two labels keep their width and position whatever the command and screen width.
    EXPECT_EQ(control("Label2").width(), 38);
    EXPECT_EQ(control("Label1").left(), 0);
  }
}

TEST(HalfToEven, TiesGoToTheEvenNeighbour) {
  // 3 / 2 = 1.5 and 5 / 2 = 2.5 both give 2: the first rules out truncation, which gives 1, and
  // the second rules out rounding halves up, which gives 3.
  const std::pair<int, int> cases[] = {{78, 39}, {77, 38}, {79, 40}, {38, 19}, {3, 2}, {5, 2}};
  for (const auto& [width, half] : cases) {
    EXPECT_EQ(half_to_even(width), half) << width;
  }
}

}  // namespace
}  // namespace bootduet::editor
