// I/O errors injected at the file layer's seam, under the editor's own handlers, on the second
// file only: a read error in CONFIG.SYS after AUTOEXEC.BAT loaded whole still ends in the load
// message; a write, flush or rename error in saving CONFIG.SYS leaves the new AUTOEXEC.BAT on
// disk, CONFIG.SYS as it was, no temporary file, and the error for the untrapped report.
#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "dos/files.h"
#include "dos/testing/faulty_file_system.h"
#include "editor/bootduet_form.h"
#include "editor/handlers.h"
#include "forms/application.h"
#include "forms/screen/headless_backend.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

enum class Call { Read, Write, Fsync, Rename };

// The host file system, failing one kind of call once the named file has come up: from the
// first time a path to it is looked at, as its load or save begins.
class SecondFileFaults final : public dos::testing::ForwardingFileSystem {
 public:
  SecondFileFaults(std::string name, Call call, int errno_value)
      : name_(std::move(name)), call_(call), errno_(errno_value) {}

  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    notice(name);
    return ForwardingFileSystem::open_at(directory, name, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fails(Call::Read) ? -1 : ForwardingFileSystem::read(fd, buffer, size);
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return fails(Call::Read) ? -1 : ForwardingFileSystem::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fails(Call::Write) ? -1 : ForwardingFileSystem::write(fd, buffer, size);
  }
  int fsync(int fd) override { return fails(Call::Fsync) ? -1 : ForwardingFileSystem::fsync(fd); }
  int access_at(int directory, const std::string& name, int mode) override {
    notice(name);
    return ForwardingFileSystem::access_at(directory, name, mode);
  }
  int rename_at(int directory, const std::string& from, const std::string& to) override {
    notice(to);
    return fails(Call::Rename) ? -1 : ForwardingFileSystem::rename_at(directory, from, to);
  }

  // Forgets that the file came up, so the next operation on it is the one that fails.
  void rearm() { armed_ = false; }

 private:
  void notice(const std::string& name) {
    if (strcasecmp(name.c_str(), name_.c_str()) == 0) armed_ = true;
  }
  bool fails(Call call) const {
    if (!armed_ || call != call_) return false;
    errno = errno_;
    return true;
  }

  std::string name_;
  Call call_;
  int errno_;
  bool armed_ = false;
};

constexpr const char* kAutoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
constexpr const char* kConfig = "FILES=40\r\nBUFFERS=20\r\n";

class InjectedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("AUTOEXEC.BAT", kAutoexec);
    dir_.write("CONFIG.SYS", kConfig);
  }

  // The editor form over a file layer that fails `call` on CONFIG.SYS.
  void start(Call call, int errno_value) {
    auto faults = std::make_unique<SecondFileFaults>("CONFIG.SYS", call, errno_value);
    faults_ = faults.get();
    files_ = std::make_unique<dos::Files>(std::move(faults));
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
  SecondFileFaults* faults_ = nullptr;  // owned by files_
  std::unique_ptr<dos::Files> files_;
  std::unique_ptr<dos::CommandLine> command_line_;
  editor::EditorState state_;
  forms::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<forms::Application> app_;
};

TEST_F(InjectedIo, ReadErrorInTheSecondFileEndsInTheLoadMessage) {
  start(Call::Read, EIO);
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
  start(c.call, c.errno_value);
  app_->LoadForm(editor::kFormName);
  faults_->rearm();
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
                         ::testing::Values(SaveFault{"WriteEio", Call::Write, EIO, 57},
                                           SaveFault{"WriteEnospc", Call::Write, ENOSPC, 61},
                                           SaveFault{"FsyncEio", Call::Fsync, EIO, 57},
                                           SaveFault{"RenameEio", Call::Rename, EIO, 57}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootduet::pty
