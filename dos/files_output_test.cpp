#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/files.h"
#include "dos/testing/faulty_file_system.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/file_state.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::dos {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::FileState;
using test_support::state_of;
using test_support::unchanged;
using testing::FaultyFileSystem;

constexpr std::string_view kOld = "OLD CONTENT\r\nSECOND LINE\r\n";

// Follows symbolic links, and keeps the set-id and sticky bits along with the permissions. If stat
// fails, the expectation records it and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Upper-case letters and digits, 1 to 8 of them, a dot, 1 to 3 more.
bool is_upper_8_3_name(std::string_view name) {
  const auto plain = [](std::string_view part, std::size_t most) {
    if (part.empty() || part.size() > most) return false;
    for (const char c : part) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
  };
  // Splits at the first dot: AUTOEXEC.BAT gives parts of 8 and 3. A second dot lands in the last
  // part, where `plain` refuses it, and a name without a dot fails before either substr is
  // evaluated.
  const std::size_t dot = name.find('.');
  return dot != std::string_view::npos && plain(name.substr(0, dot), 8) &&
         plain(name.substr(dot + 1), 3);
}

// A save by rename carries every attribute, and only CAP_SYS_ADMIN (root, here) sees the
// trusted.* ones: anyone else's save writes in place on a file system with attributes.
bool saves_by_rename() {
  return ::geteuid() == 0;
}
constexpr const char* kWritesInPlace = "a user's save writes in place, as it cannot see trusted.*";

class FilesOutputTest : public ::testing::Test {
 protected:
  std::string dos(std::string_view relative) const {
    // Unlike the input tests, the root keeps its real spelling; only the part a test passes in may
    // differ in case from the disk.
    return tree_.root().string() + "\\" + std::string(relative);
  }

  // The commit happens in close_all, so an error raised here may come from any of the three calls.
  void save(Files& files, std::string_view relative, std::string_view bytes) {
    const int handle = files.open_output(dos(relative));
    files.write(handle, bytes);
    files.close_all();
  }

  test_support::ScratchDir tree_;
  Files files_;
};

TEST_F(FilesOutputTest, ReplacingKeepsTheModeAndLeavesNothingElse) {
  tree_.write("DOS/AUTOEXEC.BAT", std::string(5000, 'x'));
  ::chmod(tree_.path("DOS/AUTOEXEC.BAT").c_str(), 0640);
  save(files_, "dos\\autoexec.bat", kOld);
  EXPECT_EQ(tree_.read("DOS/AUTOEXEC.BAT"), kOld) << "no tail of the longer old file stays";
  // 0640 has to be carried over: the temporary file is another inode and would not get the old
  // mode by itself.
  EXPECT_EQ(mode_of(tree_.path("DOS/AUTOEXEC.BAT")), 0640u);
  EXPECT_EQ(tree_.listing("DOS"), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, ExistingNameIsKeptAndANewFileIsNamedInUpperCase) {
  tree_.write("dos/autoexec.bat", kOld);
  save(files_, "DOS\\AUTOEXEC.BAT", "NEW\r\n");
  save(files_, "DOS\\config.sys", "FILES=40\r\n");
  EXPECT_EQ(tree_.listing("dos"), "CONFIG.SYS autoexec.bat");
  EXPECT_EQ(tree_.read("dos/autoexec.bat"), "NEW\r\n");
  // The umask can only be read by setting it, so it is cleared and put straight back. With a umask
  // of 022 the new file is expected to have mode 0644.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(mode_of(tree_.path("dos/CONFIG.SYS")), 0666u & ~umask_now);
}

TEST_F(FilesOutputTest, ASymbolicLinkKeepsPointingAndItsTargetIsReplaced) {
  tree_.write("real/target.txt", kOld);
  fs::create_directory(tree_.path("boot"));
  // Link text is relative to the directory holding the link, so this leads from boot to
  // real/target.txt.
  fs::create_symlink("../real/target.txt", tree_.path("boot/AUTOEXEC.BAT"));
  save(files_, "BOOT\\AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_TRUE(fs::is_symlink(tree_.path("boot/AUTOEXEC.BAT")));
  EXPECT_EQ(tree_.read("real/target.txt"), "NEW\r\n");
  // The new file is made in the directory of the link's target, not of the link, so a leftover
  // would show in this listing.
  EXPECT_EQ(tree_.listing("real"), "target.txt");
  EXPECT_EQ(tree_.listing("boot"), "AUTOEXEC.BAT");
  // A link to nowhere yet: the file it names is created.
  fs::create_symlink("../real/later.txt", tree_.path("boot/CONFIG.SYS"));
  // The new file takes the link's own lower-case spelling, later.txt, and not the upper case that
  // a name taken from the DOS path gets.
  save(files_, "BOOT\\CONFIG.SYS", "C\r\n");
  EXPECT_EQ(tree_.read("real/later.txt"), "C\r\n");
}

// The refusal comes from open_output itself, so a program learns of it before handing over any
// bytes.
TEST_F(FilesOutputTest, ReadOnlyFileIsRefusedWith75EvenForRoot) {
  tree_.write("AUTOEXEC.BAT", kOld);
  ::chmod(tree_.path("AUTOEXEC.BAT").c_str(), 0444);
  // Root may write anything; the missing write bits still make the file read-only, as on DOS.
  EXPECT_EQ(error_of([&] { files_.open_output(dos("AUTOEXEC.BAT")); }), 75);
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, OpenFailuresGiveTheirDosErrors) {
  fs::create_directories(tree_.path("dir/sub"));
  ASSERT_EQ(::mkfifo(tree_.path("fifo").c_str(), 0666), 0);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("nodir\\AUTOEXEC.BAT")); }), 76);
  // An existing directory as the last name is an access error, 75; 76 is kept for a path that
  // cannot be walked, as with nodir above.
  EXPECT_EQ(error_of([&] { files_.open_output(dos("dir\\sub")); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("fifo")); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output("/dev/null"); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output(dos("dir\\a<b")); }), 64);
  // The refused opens left nothing behind, neither a file for the bad name nor a temporary one.
  EXPECT_EQ(tree_.listing("dir"), "sub");
}

TEST_F(FilesOutputTest, NothingIsReplacedUntilCloseAllAndAbandoningKeepsTheOldFile) {
  tree_.write("AUTOEXEC.BAT", kOld);
  {
    Files files;
    const int handle = files.open_output(dos("AUTOEXEC.BAT"));
    files.write(handle, std::string(20000, 'n'));
    // Read between write and close_all: the 20000 bytes are not visible under the target's name
    // yet.
    EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
    files.abandon_all();
  }
  {
    Files files;
    // No abandon_all here: the destructor of Files calls it and so drops the unfinished output.
    files.write(files.open_output(dos("AUTOEXEC.BAT")), "NEW");
  }  // dropped without a close: the old file stays
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

TEST_F(FilesOutputTest, TemporaryFileHasAValid83NameBesideTheTarget) {
  tree_.write("boot/AUTOEXEC.BAT", kOld);
  FaultyFileSystem::Fault no_fault;
  std::vector<std::string> created;
  auto faulty = std::make_unique<FaultyFileSystem>(&no_fault);
  // Has to be set before the move, after which Files owns the object; `created` then gathers the
  // names of files made through it.
  faulty->created = &created;
  Files files(std::move(faulty));
  save(files, "boot\\AUTOEXEC.BAT", "NEW\r\n");
  // The target exists already, so the one name created is that of the temporary file.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(is_upper_8_3_name(created[0])) << created[0];
  EXPECT_EQ(tree_.listing("boot"), "AUTOEXEC.BAT");
}

struct InjectedFault {
  // Becomes part of the test's full name, for which GoogleTest accepts letters, digits and
  // underscores only.
  const char* name;
  FaultyFileSystem::Call call;
  int errno_value;
  // The DOS error number the save must raise for errno_value: a write that fails gives 57 for EIO
  // but 61 for ENOSPC.
  int error;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const InjectedFault& c, std::ostream* os) {
  *os << c.name;
}

class InjectedSaveFaultTest : public FilesOutputTest,
                              public ::testing::WithParamInterface<InjectedFault> {};

TEST_P(InjectedSaveFaultTest, OldFileStaysByteForByteAndNoTemporaryFileRemains) {
  if (GetParam().call == FaultyFileSystem::Call::kClose && !saves_by_rename()) {
    GTEST_SKIP() << kWritesInPlace << " and a close after its flush comes too late to undo";
  }
  tree_.write("AUTOEXEC.BAT", kOld);
  FaultyFileSystem::Fault fault{GetParam().call, GetParam().errno_value, "", 0};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  EXPECT_EQ(error_of([&] { save(files, "AUTOEXEC.BAT", std::string(30000, 'n')); }),
            GetParam().error);
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
  // The table is clean again: the next save works.
  fault.call = FaultyFileSystem::Call::kNone;
  save(files, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
}

// close is among the faults because a file system may report a delayed write error only there;
// ignoring it could put a damaged file in place.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedSaveFaultTest,
    ::testing::Values(InjectedFault{"WriteEio", FaultyFileSystem::Call::kWrite, EIO, 57},
                      InjectedFault{"WriteEnospc", FaultyFileSystem::Call::kWrite, ENOSPC, 61},
                      InjectedFault{"FsyncEio", FaultyFileSystem::Call::kFsync, EIO, 57},
                      InjectedFault{"CloseEio", FaultyFileSystem::Call::kClose, EIO, 57},
                      InjectedFault{"RenameEio", FaultyFileSystem::Call::kRename, EIO, 57}),
    [](const auto& info) { return std::string(info.param.name); });

// The rename is on disk only once the directory is flushed: a failure there is reported too,
// though the new content has already replaced the old.
TEST_F(FilesOutputTest, AFailedFlushOfTheDirectoryIsAnError) {
  if (!saves_by_rename()) GTEST_SKIP() << kWritesInPlace;
  tree_.write("AUTOEXEC.BAT", kOld);
  FaultyFileSystem::Fault fault{FaultyFileSystem::Call::kFsync, EIO, "", 1};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  EXPECT_EQ(error_of([&] { save(files, "AUTOEXEC.BAT", "NEW\r\n"); }), 57);
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
}

// Tells the two ways of saving apart: the same number before and after means the file was written
// in place, another one means a new file took the name.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

TEST_F(FilesOutputTest, InPlaceWhenNoNewFileCanBeMadeOrALinkWouldBeSplit) {
  tree_.write("AUTOEXEC.BAT", std::string(3000, 'o'));
  ::chmod(tree_.path("AUTOEXEC.BAT").c_str(), 0604);
  const ino_t inode = inode_of(tree_.path("AUTOEXEC.BAT"));
  // The new file cannot be made; the copy, made next, can. (A saver who cannot see trusted.*
  // attributes writes in place from the start: for it nothing fails.)
  const bool tries_new_file = saves_by_rename();
  FaultyFileSystem::Fault fault{FaultyFileSystem::Call::kCreateExclusive, EACCES, ".TMP", 0, 1};
  if (!tries_new_file) fault.call = FaultyFileSystem::Call::kNone;
  std::vector<std::string> created;
  auto faulty = std::make_unique<FaultyFileSystem>(&fault);
  faulty->created = &created;
  Files files(std::move(faulty));
  save(files, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_EQ(mode_of(tree_.path("AUTOEXEC.BAT")), 0604u);
  EXPECT_EQ(inode_of(tree_.path("AUTOEXEC.BAT")), inode);
  // The copy of the old content stood beside it under an 8.3 name, and is gone again.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(is_upper_8_3_name(created[0])) << created[0];
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
  // A new file cannot fall back on anything.
  fault.call = FaultyFileSystem::Call::kCreateExclusive;
  fault.failures = 0;
  EXPECT_EQ(error_of([&] { files.open_output(dos("CONFIG.SYS")); }), 75);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");

  // A second name for the file keeps seeing it: no rename splits them.
  ASSERT_EQ(::link(tree_.path("AUTOEXEC.BAT").c_str(), tree_.path("LINKED.BAT").c_str()), 0);
  save(files_, "AUTOEXEC.BAT", "LINKED\r\n");
  EXPECT_EQ(tree_.read("LINKED.BAT"), "LINKED\r\n");
  EXPECT_EQ(inode_of(tree_.path("AUTOEXEC.BAT")), inode);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT LINKED.BAT");
}

// Faults on the way in place: before the first byte of the target is written, it stays as it
// was; after, its old content is put back, or, where even that fails, left in the copy.
TEST_F(FilesOutputTest, InPlaceFailuresLeaveTheOldContentSomewhere) {
  const std::string old(5000, 'o');
  struct Case {
    const char* what;
    FaultyFileSystem::Fault fault;
    int error;
    bool copy_stays;
  };
  const Case cases[] = {
      {"no space to reserve", {FaultyFileSystem::Call::kFallocate, ENOSPC, "", 0}, 61, false},
      {"no room for the copy",
       {FaultyFileSystem::Call::kCreateExclusive, ENOSPC, "", 0},
       67,
       false},
      {"copy not flushed", {FaultyFileSystem::Call::kFsync, EIO, "", 0}, 57, false},
      // The copy's write passes; the target's and every later one fail.
      {"target not written", {FaultyFileSystem::Call::kWrite, EIO, "", 1}, 57, true},
      // The copy and the directory are flushed, the target, longer by now, is not: the old
      // content is put back, and the file cut to its old length.
      {"target not flushed", {FaultyFileSystem::Call::kFsync, EIO, "", 2, 1}, 57, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", old);
    ASSERT_EQ(::link(dir.path("AUTOEXEC.BAT").c_str(), dir.path("OTHER.BAT").c_str()), 0);
    const FileState before = state_of(dir.path("AUTOEXEC.BAT"));
    Files files(std::make_unique<FaultyFileSystem>(&c.fault));
    EXPECT_EQ(error_of([&] {
                const int handle = files.open_output(dir.root().string() + "\\AUTOEXEC.BAT");
                files.write(handle, std::string(9000, 'n'));
                files.close_all();
              }),
              c.error);
    if (!c.copy_stays) {
      EXPECT_TRUE(unchanged(before, dir.path("AUTOEXEC.BAT")));
      EXPECT_EQ(dir.listing(), "AUTOEXEC.BAT OTHER.BAT");
      continue;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.root())) {
      const std::string name = entry.path().filename().string();
      if (name != "AUTOEXEC.BAT" && name != "OTHER.BAT") names.push_back(name);
    }
    ASSERT_EQ(names.size(), 1u) << dir.listing();
    EXPECT_TRUE(is_upper_8_3_name(names[0]));
    EXPECT_EQ(dir.read(names[0]), old);
  }
}

// The host file system, noting in order each write, flush, rename and removal with the name it
// concerns (a descriptor by the name it was opened by; our files beside the target by their
// extension only, as their names vary). Writes in a row to one file are one entry.
class RecordingFileSystem final : public testing::ForwardingFileSystem {
 public:
  explicit RecordingFileSystem(std::vector<std::string>* log) : log_(log) {}

  int open_at(int directory, const std::string& name, int flags, mode_t mode) override {
    const int fd = ForwardingFileSystem::open_at(directory, name, flags, mode);
    if (fd >= 0) names_[fd] = shown(name);
    return fd;
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    const std::string entry = "write " + names_[fd];
    if (log_->empty() || log_->back() != entry) log_->push_back(entry);
    return ForwardingFileSystem::write(fd, buffer, size);
  }
  int fsync(int fd) override {
    log_->push_back("fsync " + names_[fd]);
    return ForwardingFileSystem::fsync(fd);
  }
  int rename_at(int directory, const std::string& from, const std::string& to) override {
    log_->push_back("rename " + shown(from) + " " + shown(to));
    return ForwardingFileSystem::rename_at(directory, from, to);
  }
  int rename_at_no_replace(int directory, const std::string& from, const std::string& to) override {
    log_->push_back("rename " + shown(from) + " " + shown(to));
    return ForwardingFileSystem::rename_at_no_replace(directory, from, to);
  }
  int unlink_at(int directory, const std::string& name) override {
    log_->push_back("unlink " + shown(name));
    return ForwardingFileSystem::unlink_at(directory, name);
  }

 private:
  static std::string shown(const std::string& name) {
    return name.starts_with("BD") && name.size() == 12 ? "*" + name.substr(8) : name;
  }

  std::vector<std::string>* log_;
  std::map<int, std::string> names_;
};

// The old content is given up only once the new one is on disk: by a rename that follows the new
// file's flush, or, written in place, by removing its copy after the target's flush (and the
// target is written only once that copy is flushed and named).
TEST_F(FilesOutputTest, TheOldContentIsGivenUpOnlyAfterTheNewIsFlushed) {
  tree_.write("AUTOEXEC.BAT", kOld);
  std::vector<std::string> log;
  Files files(std::make_unique<RecordingFileSystem>(&log));
  if (saves_by_rename()) {
    save(files, "AUTOEXEC.BAT", "NEW\r\n");
    EXPECT_EQ(log, (std::vector<std::string>{"write *.TMP", "fsync *.TMP",
                                             "rename *.TMP AUTOEXEC.BAT", "fsync ."}));
  }
  // A second name for the file makes the save write in place.
  ASSERT_EQ(::link(tree_.path("AUTOEXEC.BAT").c_str(), tree_.path("LINKED.BAT").c_str()), 0);
  log.clear();
  save(files, "AUTOEXEC.BAT", std::string(9000, 'n'));
  EXPECT_EQ(log,
            (std::vector<std::string>{"write *.TMP", "fsync *.TMP", "rename *.TMP *.OLD", "fsync .",
                                      "write AUTOEXEC.BAT", "fsync AUTOEXEC.BAT", "unlink *.OLD"}));
  EXPECT_EQ(tree_.read("LINKED.BAT"), std::string(9000, 'n'));
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT LINKED.BAT");
}

TEST_F(FilesOutputTest, TheNewFileCarriesOwnerModeAndExtendedAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  tree_.write("AUTOEXEC.BAT", kOld);
  const fs::path old = tree_.path("AUTOEXEC.BAT");
  ASSERT_EQ(::chown(old.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(old.c_str(), 02640), 0);
  // An access ACL granting user 1234 read, in the kernel's xattr form.
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  const std::uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  acl += entry(0x01, 6, ~0u) + entry(0x02, 4, 1234) + entry(0x04, 4, ~0u) + entry(0x10, 4, ~0u) +
         entry(0x20, 0, ~0u);
  if (::setxattr(old.c_str(), "user.origin", "dosbox", 6, 0) != 0 ||
      ::setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or ACLs on " << tree_.root();
  }
  struct stat before {};
  ::stat(old.c_str(), &before);
  save(files_, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_NE(inode_of(old), before.st_ino) << "replaced by a new file";
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 8765u);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  char value[256];
  const ssize_t n = ::getxattr(old.c_str(), "user.origin", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "dosbox");
  const ssize_t m = ::getxattr(old.c_str(), "system.posix_acl_access", value, sizeof value);
  EXPECT_EQ(std::string(value, m > 0 ? static_cast<std::size_t>(m) : 0), acl);
}

// Where the new file cannot take the old one's owner or attributes, the old file is written
// in place rather than lose them.
TEST_F(FilesOutputTest, MetadataThatCannotBeCarriedMakesTheSaveGoInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  for (const FaultyFileSystem::Call call :
       {FaultyFileSystem::Call::kFchown, FaultyFileSystem::Call::kFchmod,
        FaultyFileSystem::Call::kSetXattr}) {
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", kOld);
    const fs::path old = dir.path("AUTOEXEC.BAT");
    ASSERT_EQ(::chown(old.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    if (::setxattr(old.c_str(), "user.origin", "dosbox", 6, 0) != 0) GTEST_SKIP() << "no xattrs";
    const ino_t inode = inode_of(old);
    FaultyFileSystem::Fault fault{call, EPERM, "", 0};
    Files files(std::make_unique<FaultyFileSystem>(&fault));
    const int handle = files.open_output(dir.root().string() + "\\AUTOEXEC.BAT");
    files.write(handle, "NEW\r\n");
    files.close_all();
    EXPECT_EQ(dir.read("AUTOEXEC.BAT"), "NEW\r\n");
    EXPECT_EQ(inode_of(old), inode);
    EXPECT_EQ(mode_of(old), 0644u);
    EXPECT_EQ(dir.listing(), "AUTOEXEC.BAT");
  }
}

// The save after a load: only where the load read. Each case changes the tree between them.
TEST(SaveAfterLoad, WritesOnlyWhereTheLoadReadAndRefusesAnotherPlaceWith75) {
  struct Case {
    const char* what;
    void (*change)(const test_support::ScratchDir&);
    int error;            // of the save; 0 when it is done
    const char* written;  // then the file that holds the new text
  };
  const Case cases[] = {
      {"unchanged", [](const auto&) {}, 0, "real/autoexec.bat"},
      {"name becomes a link elsewhere",
       [](const auto& t) {
         fs::remove(t.path("boot/AUTOEXEC.BAT"));
         fs::create_symlink(t.path("outside/victim"), t.path("boot/AUTOEXEC.BAT"));
       },
       75, nullptr},
      {"link retargeted",
       [](const auto& t) {
         fs::remove(t.path("boot/AUTOEXEC.BAT"));
         fs::create_symlink("../outside/victim", t.path("boot/AUTOEXEC.BAT"));
       },
       75, nullptr},
      {"directory on the way swapped for a link",
       [](const auto& t) {
         fs::rename(t.path("real"), t.path("real.old"));
         fs::create_symlink("outside", t.path("real"));
         t.write("outside/autoexec.bat", "ELSEWHERE\r\n");
       },
       75, nullptr},
      {"target replaced by another program",
       [](const auto& t) {
         t.write("real/autoexec.bat.new", "REPLACED\r\n");
         fs::rename(t.path("real/autoexec.bat.new"), t.path("real/autoexec.bat"));
       },
       0, "real/autoexec.bat"},
      {"target deleted: made again under the spelling the link names",
       [](const auto& t) { fs::remove(t.path("real/autoexec.bat")); }, 0, "real/autoexec.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir tree;
    tree.write("real/autoexec.bat", kOld);
    tree.write("outside/victim", "SECRET\n");
    ::chmod(tree.path("outside/victim").c_str(), 0600);
    fs::create_directory(tree.path("boot"));
    fs::create_symlink("../real/autoexec.bat", tree.path("boot/AUTOEXEC.BAT"));
    const std::string dos_path = tree.root().string() + "\\BOOT\\AUTOEXEC.BAT";
    Files files;
    const int in = files.open_input(dos_path);
    while (!files.at_end(in)) files.read_line(in);
    files.close_all();

    c.change(tree);
    const FileState victim = state_of(tree.path("outside/victim"));
    const FileState outside = state_of(tree.path("outside/autoexec.bat"));
    const std::string listing = tree.listing("outside");
    EXPECT_EQ(error_of([&] {
                files.write(files.open_output(dos_path), "NEW\r\n");
                files.close_all();
              }),
              c.error);
    EXPECT_TRUE(unchanged(victim, tree.path("outside/victim")));
    EXPECT_TRUE(unchanged(outside, tree.path("outside/autoexec.bat")));
    EXPECT_EQ(tree.listing("outside"), listing);
    if (c.written != nullptr) {
      EXPECT_EQ(tree.read(c.written), "NEW\r\n");
    }
    EXPECT_TRUE(fs::is_symlink(tree.path("boot/AUTOEXEC.BAT")));
  }
}

// Another program (an editor, a sync tool) deletes the loaded file and makes it again, in the
// same letters or others: DOS cannot tell the spellings apart, so the save writes into the file
// under its present name and makes no second one. Where two names that differ only in case
// stand, either could be the file that was loaded: the save is refused and both stay as they are.
TEST(SaveAfterLoad, AFileMadeAgainInOtherLettersIsTheFileAndTwoSpellingsAreRefused) {
  struct Case {
    const char* what;
    const char* loaded;    // the host name that the load found
    const char* dos_name;  // how the program names it
    void (*change)(const test_support::ScratchDir&);
    int error;            // of the save; 0 when it is done
    const char* listing;  // of the directory afterwards
    const char* written;  // then the file that holds the new text
  };
  const Case cases[] = {
      {"made again in lower case", "DOS/AUTOEXEC.BAT", "AUTOEXEC.BAT",
       [](const auto& t) {
         fs::remove(t.path("DOS/AUTOEXEC.BAT"));
         t.write("DOS/autoexec.bat", "MADE AGAIN\r\n");
       },
       0, "autoexec.bat", "DOS/autoexec.bat"},
      {"made again in upper case", "DOS/autoexec.bat", "autoexec.bat",
       [](const auto& t) {
         fs::remove(t.path("DOS/autoexec.bat"));
         t.write("DOS/AUTOEXEC.BAT", "MADE AGAIN\r\n");
       },
       0, "AUTOEXEC.BAT", "DOS/AUTOEXEC.BAT"},
      {"renamed over in mixed case", "DOS/AUTOEXEC.BAT", "AutoExec.bat",
       [](const auto& t) { fs::rename(t.path("DOS/AUTOEXEC.BAT"), t.path("DOS/AutoExec.Bat")); }, 0,
       "AutoExec.Bat", "DOS/AutoExec.Bat"},
      {"a second spelling beside the loaded one, named exactly", "DOS/AUTOEXEC.BAT", "AUTOEXEC.BAT",
       [](const auto& t) { t.write("DOS/autoexec.bat", "OTHER\r\n"); }, 0,
       "AUTOEXEC.BAT autoexec.bat", "DOS/AUTOEXEC.BAT"},
      {"a second spelling beside the loaded one, which the name now finds", "DOS/AUTOEXEC.BAT",
       "autoexec.bat", [](const auto& t) { t.write("DOS/autoexec.bat", "OTHER\r\n"); }, 75,
       "AUTOEXEC.BAT autoexec.bat", nullptr},
      {"made again in two spellings", "DOS/AUTOEXEC.BAT", "AUTOEXEC.BAT",
       [](const auto& t) {
         fs::remove(t.path("DOS/AUTOEXEC.BAT"));
         t.write("DOS/autoexec.bat", "ONE\r\n");
         t.write("DOS/Autoexec.bat", "TWO\r\n");
       },
       75, "Autoexec.bat autoexec.bat", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir tree;
    tree.write(c.loaded, kOld);
    const std::string dos_path = tree.root().string() + "\\DOS\\" + c.dos_name;
    Files files;
    const int in = files.open_input(dos_path);
    while (!files.at_end(in)) files.read_line(in);
    files.close_all();

    c.change(tree);
    std::map<std::string, FileState> before;
    for (const auto& entry : fs::directory_iterator(tree.path("DOS"))) {
      before.emplace(entry.path().filename().string(), state_of(entry.path()));
    }
    EXPECT_EQ(error_of([&] {
                files.write(files.open_output(dos_path), "NEW\r\n");
                files.close_all();
              }),
              c.error);
    EXPECT_EQ(tree.listing("DOS"), c.listing);
    for (const auto& [name, state] : before) {
      if (c.written == nullptr || "DOS/" + name != c.written) {
        EXPECT_TRUE(unchanged(state, tree.path("DOS/" + name))) << name;
      }
    }
    if (c.written != nullptr) {
      EXPECT_EQ(tree.read(c.written), "NEW\r\n");
    }
  }
}

// A link names its target's host name exactly. When that name is gone and another program made
// the file again in other letters, the link leads nowhere: making the name it gives would put a
// second spelling beside the file, so the save is refused and the directory stays as it is.
TEST(SaveAfterLoad, NoSecondSpellingIsMadeWhereALinkLeads) {
  test_support::ScratchDir tree;
  tree.write("real/autoexec.bat", kOld);
  fs::create_directory(tree.path("boot"));
  fs::create_symlink("../real/autoexec.bat", tree.path("boot/AUTOEXEC.BAT"));
  fs::create_symlink("../real/config.sys", tree.path("boot/CONFIG.SYS"));
  tree.write("real/CONFIG.SYS", kOld);
  const std::string boot = tree.root().string() + "\\BOOT\\";
  Files files;
  const int in = files.open_input(boot + "AUTOEXEC.BAT");
  while (!files.at_end(in)) files.read_line(in);
  files.close_all();

  fs::remove(tree.path("real/autoexec.bat"));
  tree.write("real/AUTOEXEC.BAT", "MADE AGAIN\r\n");
  const FileState remade = state_of(tree.path("real/AUTOEXEC.BAT"));
  const FileState config = state_of(tree.path("real/CONFIG.SYS"));
  // The loaded file, and one never loaded whose link names a spelling that is not there.
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] {
                files.write(files.open_output(boot + name), "NEW\r\n");
                files.close_all();
              }),
              75);
  }
  EXPECT_EQ(tree.listing("real"), "AUTOEXEC.BAT CONFIG.SYS");
  EXPECT_TRUE(unchanged(remade, tree.path("real/AUTOEXEC.BAT")));
  EXPECT_TRUE(unchanged(config, tree.path("real/CONFIG.SYS")));
}

// A kernel file is no file to save into, as the link's target or mounted over the name (where
// the rename would fail and writing in place would follow). The target is a child's
// /proc/<pid>/comm, harmless if the refusal ever failed; it is refused with 75.
TEST_F(FilesOutputTest, PseudoFileSystemsAreNeverWritten) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child only waits to be killed, and would leave through _exit, so no test code or
  // destructor of the parent's copy runs in it.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  const std::optional<std::string> name_before = test_support::read_bytes(comm);
  fs::create_symlink(comm, tree_.path("LINKED.BAT"));
  tree_.write("MOUNTED.BAT", kOld);
  // A bind mount needs privileges. Where it is refused the link is still tested, and the test
  // reports itself skipped at the very end.
  const bool mounted =
      ::mount(comm.c_str(), tree_.path("MOUNTED.BAT").c_str(), nullptr, MS_BIND, nullptr) == 0;
  files_.open_input(dos("LINKED.BAT"));  // reading it does no harm
  files_.close_all();
  EXPECT_EQ(error_of([&] { save(files_, "LINKED.BAT", "HACKED\r\n"); }), 75);
  EXPECT_EQ(error_of([&] { files_.open_output(comm); }), 75);
  if (mounted) {
    // The path lies wholly in the scratch directory, so neither its name nor its directory gives
    // it away; only the opened file's own file system does.
    EXPECT_EQ(error_of([&] { save(files_, "MOUNTED.BAT", "HACKED\r\n"); }), 75);
    ::umount2(tree_.path("MOUNTED.BAT").c_str(), MNT_DETACH);
  }
  // comm holds the child's name, so a write that got through would show as a changed name.
  EXPECT_EQ(test_support::read_bytes(comm), name_before);
  // Read after the unmount, when the name shows the plain file underneath again.
  EXPECT_EQ(tree_.read("MOUNTED.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "LINKED.BAT MOUNTED.BAT");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!mounted) GTEST_SKIP() << "no bind mount here: only the link was tried";
}

// A real full disk: a small tmpfs, filled up.
class FullDiskTest : public ::testing::Test {
 protected:
  // Virtual, so the test class below can mount with other limits and still share the unmounting.
  void SetUp() override { mount("size=64k"); }
  void mount(const char* options) {
    mount_point_ = tree_.path("disk");
    fs::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options) != 0) {
      // Returns from this helper only; GoogleTest then leaves out the test body because the skip
      // happened during SetUp. mounted_ stays false, so TearDown unmounts nothing.
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH takes the mount away even if something in it is still open. It runs before the
    // members are destroyed, so tree_ goes after the mount.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  test_support::ScratchDir tree_;
  fs::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, DiskFullLeavesTheOldFileIntact) {
  test_support::write_bytes(mount_point_ / "AUTOEXEC.BAT", kOld);
  {
    // Fill what is left.
    const int fd = ::open((mount_point_ / "FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(1024, 'f');
    // Stops at the first write that stores nothing; a last, shorter write still counts as
    // progress. With 4 KiB pages the disk has 16, of which AUTOEXEC.BAT already holds one.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  Files files;
  EXPECT_EQ(error_of([&] {
              const int handle = files.open_output(mount_point_.string() + "\\AUTOEXEC.BAT");
              files.write(handle, std::string(30000, 'n'));
              files.close_all();
            }),
            61);
  EXPECT_EQ(test_support::read_bytes(mount_point_ / "AUTOEXEC.BAT"), kOld);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mount_point_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // No temporary file is left, which on a full disk would also hold space the user needs.
  EXPECT_EQ(names, (std::vector<std::string>{"AUTOEXEC.BAT", "FILLER"}));
}

// A disk with free blocks but no free inode: no new directory entry can be made.
class NoFreeInodeTest : public FullDiskTest {
 protected:
  // Of the four inodes the root directory takes one and AUTOEXEC.BAT another, which leaves two;
  // the 1 MiB of data space stays nearly unused.
  void SetUp() override { mount("size=1m,nr_inodes=4"); }
};

TEST_F(NoFreeInodeTest, CreatingIsTooManyFilesAndReplacingLeavesTheOldFile) {
  test_support::write_bytes(mount_point_ / "AUTOEXEC.BAT", kOld);
  for (int i = 0;; ++i) {
    const int fd = ::open((mount_point_ / ("F" + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Runs until the file system refuses, here after F0 and F1, so the test does not depend on the
    // exact count.
    if (fd < 0) break;
    ::close(fd);
  }
  const std::string listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mount_point_)) names.push_back(e.path().filename());
    // directory_iterator promises no order, so both listings are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
  }();
  const FileState before = state_of(mount_point_ / "AUTOEXEC.BAT");
  Files files;
  const std::string dir = mount_point_.string();
  // 67 and not 61: there is room for data, but no new directory entry can be made.
  EXPECT_EQ(error_of([&] { files.open_output(dir + "\\CONFIG.SYS"); }), 67);
  // No new file beside it, and so no copy for writing in place either.
  EXPECT_EQ(error_of([&] { files.open_output(dir + "\\AUTOEXEC.BAT"); }), 67);
  // Replacing was refused at the open, before the old file was touched, so its recorded state must
  // match exactly.
  EXPECT_TRUE(unchanged(before, mount_point_ / "AUTOEXEC.BAT"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mount_point_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::string after;
  for (const auto& n : names) after += n + " ";
  EXPECT_EQ(after, listing);
}

}  // namespace
}  // namespace bootduet::dos

namespace bootduet::dos {
namespace {

// A save of `text` to `dos_path` in a child process that runs as `uid` and `gid` (this
// process's own when they are its own). Its exit code: 0 when the save was done, else the
// run-time error's number (above 199 when the child could not become that user).
int save_as(uid_t uid, gid_t gid, const std::string& dos_path, const std::string& text,
            rlim_t file_size_limit = RLIM_INFINITY) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (gid != ::getegid() && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0)) {
      ::_exit(200);
    }
    if (uid != ::geteuid() && ::setresuid(uid, uid, uid) != 0) ::_exit(201);
    const struct rlimit limit { file_size_limit, file_size_limit };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(202);
    ::signal(SIGXFSZ, SIG_IGN);  // as the program's own signal handling has it
    const int error = test_support::error_of([&] {
      Files files;
      files.write(files.open_output(dos_path), text);
      files.close_all();
    });
    ::_exit(error);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

std::optional<std::string> xattr_of(const fs::path& path, const char* name) {
  char value[1024];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What writing clears, and what a new file would gain or miss, saved by the file's owner (a
// user, or root for what only root may set): each comes back as it was.
TEST(SaveMetadata, WhatTheKernelClearsOrAddsIsAsBeforeAfterASave) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 4321 : ::geteuid();
  const gid_t group = root ? 4321 : ::getegid();
  struct Case {
    const char* what;
    bool by_root;  // the owner that saves is root; otherwise the user
    // Gives the file (and its directory) what the case is about; a reason when it cannot here.
    std::function<std::string(const fs::path& dir, const fs::path& file)> set;
  };
  const Case cases[] = {
      {"set-user-ID", false,
       [](const fs::path&, const fs::path& file) {
         return ::chmod(file.c_str(), 04755) == 0 ? "" : "chmod u+s";
       }},
      {"set-group-ID", false,
       [](const fs::path&, const fs::path& file) {
         return ::chmod(file.c_str(), 02775) == 0 ? "" : "chmod g+s";
       }},
      {"file capability", true,
       [](const fs::path&, const fs::path& file) {
         return run_quietly("setcap cap_net_raw+ep " + file.string()) ? "" : "no setcap here";
       }},
      {"no ACL, in a directory with a default ACL", true,
       [](const fs::path& dir, const fs::path&) {
         return run_quietly("setfacl -d -m u:1234:rwx " + dir.string()) ? "" : "no setfacl or ACLs";
       }},
      {"a trusted.* attribute the user cannot see", false,
       [root](const fs::path&, const fs::path& file) {
         if (!root) return "setting trusted.* needs root";
         return ::setxattr(file.c_str(), "trusted.origin", "dosbox", 6, 0) == 0
                    ? ""
                    : "no trusted.* attributes here";
       }},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.by_root && !root) {
      skipped.push_back(std::string(c.what) + ": needs root");
      continue;
    }
    test_support::ScratchDir tree;
    const fs::path dir = tree.path("boot");
    fs::create_directory(dir);
    tree.write("boot/AUTOEXEC.BAT", kOld);
    const fs::path file = tree.path("boot/AUTOEXEC.BAT");
    ::chmod(file.c_str(), 0755);
    if (!c.by_root && root) {
      ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
      ASSERT_EQ(::chown(dir.c_str(), user, group), 0);
      ASSERT_EQ(::chown(file.c_str(), user, group), 0);
    }
    if (const std::string reason = c.set(dir, file); !reason.empty()) {
      skipped.push_back(std::string(c.what) + ": " + reason);
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto attributes = [](const fs::path& path) {
      std::map<std::string, std::optional<std::string>> all;
      for (const char* name :
           {"security.capability", "system.posix_acl_access", "trusted.origin", "user.origin"}) {
        all[name] = xattr_of(path, name);
      }
      return all;
    };
    const auto attributes_before = attributes(file);

    EXPECT_EQ(save_as(c.by_root ? 0 : user, c.by_root ? 0 : group, dir.string() + "\\AUTOEXEC.BAT",
                      "NEW\r\n"),
              0);
    EXPECT_EQ(tree.read("boot/AUTOEXEC.BAT"), "NEW\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode;
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(attributes(file), attributes_before);
    EXPECT_EQ(tree.listing("boot"), "AUTOEXEC.BAT");
  }
  if (!skipped.empty()) {
    std::string reasons;
    for (const std::string& s : skipped) reasons += s + "; ";
    GTEST_SKIP() << "not tried: " << reasons;
  }
}

// Setting and clearing chattr's append-only flag on a directory, where the file system and our
// privileges allow it.
bool set_append_only(const fs::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A directory `boot` with AUTOEXEC.BAT in it, made append-only: in the scratch directory when
// its file system has the flag, else (as root) on a small ext4 image mounted through a loop
// device. `dir` stays empty when neither can be done.
class AppendOnlyDirectory {
 public:
  explicit AppendOnlyDirectory(const test_support::ScratchDir& tree) {
    if (make(tree.path("boot"))) return;
    const fs::path image = tree.path("ext4.img");
    mount_point_ = tree.path("ext4");
    fs::create_directory(mount_point_);
    if (::geteuid() == 0 &&
        run_quietly("truncate -s 8M " + image.string() + " && mkfs.ext4 -q -F " + image.string() +
                    " && mount -o loop " + image.string() + " " + mount_point_.string())) {
      mounted_ = true;
      if (make(mount_point_ / "boot")) return;
    }
    dir_.clear();
  }
  ~AppendOnlyDirectory() {
    if (!dir_.empty()) set_append_only(dir_, false);
    if (mounted_) run_quietly("umount " + mount_point_.string());
  }
  AppendOnlyDirectory(const AppendOnlyDirectory&) = delete;
  AppendOnlyDirectory& operator=(const AppendOnlyDirectory&) = delete;

  const fs::path& dir() const { return dir_; }

 private:
  bool make(const fs::path& dir) {
    fs::create_directory(dir);
    test_support::write_bytes(dir / "AUTOEXEC.BAT", kOld);
    dir_ = dir;
    if (set_append_only(dir, true)) return true;
    dir_.clear();
    return false;
  }

  fs::path dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

// In an append-only directory no file the save made could be removed or renamed again: it
// makes none, and writes nothing, but refuses with 75. The file written in place without its
// copy would be a save that a crash could leave half done.
TEST(SaveAppendOnly, NothingIsMadeOrWrittenInAnAppendOnlyDirectory) {
  test_support::ScratchDir tree;
  const AppendOnlyDirectory append_only(tree);
  const fs::path& dir = append_only.dir();
  if (dir.empty()) {
    GTEST_SKIP() << "chattr +a needs root and a file system with inode flags (ext4, or an ext4 "
                    "image on a loop device)";
  }
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const FileState before = state_of(dir / "AUTOEXEC.BAT");
  Files files;
  // The file itself, and a new one.
  EXPECT_EQ(error_of([&] { files.open_output(dir.string() + "\\AUTOEXEC.BAT"); }), 75);
  EXPECT_EQ(error_of([&] { files.open_output(dir.string() + "\\CONFIG.SYS"); }), 75);
  EXPECT_TRUE(unchanged(before, dir / "AUTOEXEC.BAT"));
  EXPECT_EQ(listing(), std::vector<std::string>{"AUTOEXEC.BAT"});
}

// A file-size limit between the new content and the old: only the copy of the old content
// would cross it, so the save takes the new-file way even where it would otherwise write in
// place (here for a second hard link, which then keeps the old content).
TEST(SaveFileSizeLimit, ALimitThatStopsOnlyTheCopyDoesNotStopTheSave) {
  test_support::ScratchDir tree;
  const std::string old(30000, 'o');
  const std::string text(9400, 'n');
  tree.write("AUTOEXEC.BAT", old);
  ASSERT_EQ(::link(tree.path("AUTOEXEC.BAT").c_str(), tree.path("LINKED.BAT").c_str()), 0);
  const std::string path = tree.root().string() + "\\AUTOEXEC.BAT";
  EXPECT_EQ(save_as(::geteuid(), ::getegid(), path, text, 20 * 1024), 0);
  EXPECT_TRUE(tree.read("AUTOEXEC.BAT") == text);
  EXPECT_TRUE(tree.read("LINKED.BAT") == old) << "the other link keeps the old content";
  EXPECT_EQ(tree.listing(), "AUTOEXEC.BAT LINKED.BAT");
  // A limit that the new content crosses is still "Disk full", and nothing changes.
  const FileState before = state_of(tree.path("AUTOEXEC.BAT"));
  EXPECT_EQ(save_as(::geteuid(), ::getegid(), path, std::string(25000, 'm'), 20 * 1024), 61);
  EXPECT_TRUE(unchanged(before, tree.path("AUTOEXEC.BAT")));
  EXPECT_EQ(tree.listing(), "AUTOEXEC.BAT LINKED.BAT");
}

}  // namespace
}  // namespace bootduet::dos

namespace bootduet::dos {
namespace {

// Whether another process could lock `path` now, with flock and with lockf: each bit set for
// one that it could take.
int others_could_lock(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int a = ::open(path.c_str(), O_RDWR);
    const int b = ::open(path.c_str(), O_RDWR);
    int could = 0;
    if (::flock(a, LOCK_EX | LOCK_NB) == 0) could |= 1;
    if (::lockf(b, F_TLOCK, 0) == 0) could |= 2;
    ::_exit(could);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// From the open to the end of the commit the save holds both kinds of lock on the file it
// replaces, so another program that honours locks waits for it; then they are free again.
TEST(SaveLocks, TheSaveHoldsFlockAndFcntlLocksWhileItWrites) {
  test_support::ScratchDir tree;
  tree.write("AUTOEXEC.BAT", kOld);
  ASSERT_EQ(others_could_lock(tree.path("AUTOEXEC.BAT")), 3);
  Files files;
  const int handle = files.open_output(tree.root().string() + "\\AUTOEXEC.BAT");
  files.write(handle, "NEW\r\n");
  EXPECT_EQ(others_could_lock(tree.path("AUTOEXEC.BAT")), 0);
  files.close_all();
  EXPECT_EQ(others_could_lock(tree.path("AUTOEXEC.BAT")), 3);
  EXPECT_EQ(tree.read("AUTOEXEC.BAT"), "NEW\r\n");
}

}  // namespace
}  // namespace bootduet::dos
