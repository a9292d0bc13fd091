// I/O errors injected at the file layer's seam, under the editor's own handlers, on the second
// file only: a read error in CONFIG.SYS after AUTOEXEC.BAT loaded whole still ends in the load
// message; a write, flush or rename error in saving CONFIG.SYS leaves the new AUTOEXEC.BAT on
// disk, CONFIG.SYS as it was, no temporary file, and the error for the untrapped report.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "dos/files.h"
#include "dos/testing/faulty_file_system.h"
#include "editor/bootduet_form.h"
#include "editor/handlers.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

using dos::testing::FaultyFileSystem;
using Call = FaultyFileSystem::Call;

// The host file system, failing one kind of call once CONFIG.SYS has come up: from the first
// time a path to it is looked at, as its load or save begins.
FaultyFileSystem::Fault second_file_fault(Call call, int errno_value) {
  return {call, errno_value, "", 0, 0, "CONFIG.SYS"};
}

constexpr const char* kAutoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
constexpr const char* kConfig = "FILES=40\r\nBUFFERS=20\r\n";

class InjectedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("AUTOEXEC.BAT", kAutoexec);
    dir_.write("CONFIG.SYS", kConfig);
  }

  // The editor form over a file layer that fails as `fault_` says, armed now or later.
  void start() {
    files_ = std::make_unique<dos::Files>(std::make_unique<FaultyFileSystem>(&fault_));
    command_line_ = std::make_unique<dos::CommandLine>(dir_.root().string());
    auto backend = std::make_unique<forms::HeadlessBackend>();
    backend_ = backend.get();
    app_ = std::make_unique<forms::Application>(std::move(backend));
    app_->describe(editor::bootduet_form(*files_, *command_line_, state_));
  }

  bool screen_shows(std::string_view text) const {
    for (int y = 0; y < backend_->screen().height(); ++y) {
      if (backend_->screen().row_text(y).find(text) != std::string::npos) return true;
    }
    return false;
  }

  test_support::ScratchDir dir_;
  FaultyFileSystem::Fault fault_;
  std::unique_ptr<dos::Files> files_;
  std::unique_ptr<dos::CommandLine> command_line_;
  editor::EditorState state_;
  forms::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<forms::Application> app_;
};

TEST_F(InjectedIo, ReadErrorInTheSecondFileEndsInTheLoadMessage) {
  fault_ = second_file_fault(Call::kRead, EIO);
  start();
  backend_->queue(forms::KeyEvent{forms::Key::Enter, 0, {}});
  try {
    app_->LoadForm(editor::kFormName);
    FAIL() << "a read error must end the program";
  } catch (const forms::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_TRUE(backend_->queue_empty()) << "the message box waited for its OK";
  EXPECT_TRUE(screen_shows("An error has occurred."));
  EXPECT_EQ(dir_.read("AUTOEXEC.BAT"), kAutoexec);
  EXPECT_EQ(dir_.read("CONFIG.SYS"), kConfig);
}

struct SaveFault {
  const char* name;
  Call call;
  int errno_value;
  int error;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const SaveFault& c, std::ostream* os) {
  *os << c.name;
}

class InjectedSaveFault : public InjectedIo, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(InjectedSaveFault, FirstFileIsSavedSecondStaysOldAndTheErrorGoesUp) {
  const SaveFault& c = GetParam();
  start();
  app_->LoadForm(editor::kFormName);
  fault_ = second_file_fault(c.call, c.errno_value);  // armed once both files are loaded
  app_->form(editor::kFormName).control("txtAutoexecBat").set_text("NEW AUTOEXEC\r\n");
  app_->form(editor::kFormName).control("txtConfigSys").set_text("NEW CONFIG\r\n");
  try {
    editor::mnuSave_Click(*app_, editor::EditorServices{*files_, *command_line_, state_});
    FAIL() << "the injected fault must reach the save";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), c.error);
  }
  EXPECT_EQ(dir_.read("AUTOEXEC.BAT"), "NEW AUTOEXEC\r\n\r\n");
  EXPECT_EQ(dir_.read("CONFIG.SYS"), kConfig);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.root())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Faults, InjectedSaveFault,
                         ::testing::Values(SaveFault{"WriteEio", Call::kWrite, EIO, 57},
                                           SaveFault{"WriteEnospc", Call::kWrite, ENOSPC, 61},
                                           SaveFault{"FsyncEio", Call::kFsync, EIO, 57},
                                           SaveFault{"RenameEio", Call::kRename, EIO, 57}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::pty
