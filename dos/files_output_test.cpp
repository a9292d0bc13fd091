/*
 * Tests saving through Files: open_output, write, and the commit in close_all, with the old file,
 * its metadata and the directory listing checked afterwards. A save normally builds a new file
 * beside the target and renames it over; where that is impossible or would lose something, it
 * writes the target in place behind a copy of the old content. The tests tell the two ways apart
 * by the inode number. Failures come from injected faults or from small real file systems, and
 * each is checked for its DOS error number and for what remains on disk. Tests that need root or a
 * mount skip themselves where that is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/faulty_file_system.h"
#include "dos/files.h"
#include "errors/run_time_error_test_support.h"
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
  tree_.write("AUTOEXEC.BAT", kOld);
  // The last field is how many matching calls succeed before the fault sets in; 0 makes the first
  // one fail.
  FaultyFileSystem::Fault fault{GetParam().call, GetParam().errno_value, "", 0};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  EXPECT_EQ(error_of([&] { save(files, "AUTOEXEC.BAT", std::string(30000, 'n')); }),
            GetParam().error);
  // Holds for the close and rename faults too: a failed close is noticed before the rename, while
  // the old file still has its name.
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), kOld);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
  // The table is clean again: the next save works.
  fault.call = FaultyFileSystem::Call::kNone;
  // The same Files object is used again, so a failed output left in its table would be committed
  // or would fail here.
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
  tree_.write("AUTOEXEC.BAT", kOld);
  // The 1 lets the first fsync, that of the new file, succeed; the second, that of the directory
  // after the rename, fails.
  FaultyFileSystem::Fault fault{FaultyFileSystem::Call::kFsync, EIO, "", 1};
  Files files(std::make_unique<FaultyFileSystem>(&fault));
  EXPECT_EQ(error_of([&] { save(files, "AUTOEXEC.BAT", "NEW\r\n"); }), 57);
  // An error from close_all therefore does not prove that the old content is still there.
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
  // The new file beside the target is refused with EACCES, while the copy of the old content can
  // still be made: that combination sends the save in place.
  FaultyFileSystem::Fault fault{FaultyFileSystem::Call::kCreateExclusive, EACCES, ".TMP", 0};
  std::vector<std::string> created;
  auto faulty = std::make_unique<FaultyFileSystem>(&fault);
  faulty->created = &created;
  Files files(std::move(faulty));
  save(files, "AUTOEXEC.BAT", "NEW\r\n");
  EXPECT_EQ(tree_.read("AUTOEXEC.BAT"), "NEW\r\n");
  EXPECT_EQ(mode_of(tree_.path("AUTOEXEC.BAT")), 0604u);
  // The save reached the existing inode, so nothing was renamed over it.
  EXPECT_EQ(inode_of(tree_.path("AUTOEXEC.BAT")), inode);
  // The copy of the old content stood beside it under an 8.3 name, and is gone again.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(is_upper_8_3_name(created[0])) << created[0];
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");
  // A new file cannot fall back on anything.
  EXPECT_EQ(error_of([&] { files.open_output(dos("CONFIG.SYS")); }), 75);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT");

  // A second name for the file keeps seeing it: no rename splits them.
  ASSERT_EQ(::link(tree_.path("AUTOEXEC.BAT").c_str(), tree_.path("LINKED.BAT").c_str()), 0);
  // Uses the fixture's files_, which has no faults: the second hard link alone is the reason to
  // write in place.
  save(files_, "AUTOEXEC.BAT", "LINKED\r\n");
  EXPECT_EQ(tree_.read("LINKED.BAT"), "LINKED\r\n");
  EXPECT_EQ(inode_of(tree_.path("AUTOEXEC.BAT")), inode);
  EXPECT_EQ(tree_.listing(), "AUTOEXEC.BAT LINKED.BAT");
}

// Faults on the way in place: before the first byte of the target is written, it stays as it
// was; after, its old content is put back, or, where even that fails, left in the copy.
TEST_F(FilesOutputTest, InPlaceFailuresLeaveTheOldContentSomewhere) {
  // 5000 bytes of old text against 9000 of new: the target has to grow, so room for the growth
  // matters before its old content is touched.
  const std::string old(5000, 'o');
  struct Case {
    const char* what;
    FaultyFileSystem::Fault fault;
    int error;
    // Whether the copy outlives the failed save. It does only when the target was already being
    // changed and could not be put back.
    bool copy_stays;
  };
  // ENOSPC gives two errors: 61 when data blocks run out while reserving, 67 when no directory
  // entry can be made for the copy.
  const Case cases[] = {
      {"no space to reserve", {FaultyFileSystem::Call::kFallocate, ENOSPC, "", 0}, 61, false},
      {"no room for the copy",
       {FaultyFileSystem::Call::kCreateExclusive, ENOSPC, "", 0},
       67,
       false},
      {"copy not flushed", {FaultyFileSystem::Call::kFsync, EIO, "", 0}, 57, false},
      // The copy's write passes; the target's and every later one fail.
      {"target not written", {FaultyFileSystem::Call::kWrite, EIO, "", 1}, 57, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", old);
    // The second name makes every case go in place without a fault to force it, so the one fault
    // is free for a later step.
    ASSERT_EQ(::link(dir.path("AUTOEXEC.BAT").c_str(), dir.path("OTHER.BAT").c_str()), 0);
    // Taken after the link is made, as link(2) itself changes the file's link count and change
    // time.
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
    // The copy's name cannot be known beforehand, so it is found as whatever is neither of the two
    // known names.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.root())) {
      const std::string name = entry.path().filename().string();
      if (name != "AUTOEXEC.BAT" && name != "OTHER.BAT") names.push_back(name);
    }
    ASSERT_EQ(names.size(), 1u) << dir.listing();
    EXPECT_TRUE(is_upper_8_3_name(names[0]));
    // The copy must be the whole old text, all 5000 bytes, since it may be the last good version
    // on the disk.
    EXPECT_EQ(dir.read(names[0]), old);
  }
}

TEST_F(FilesOutputTest, TheNewFileCarriesOwnerModeAndExtendedAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file is given to another owner first";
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
  // The entries are owner, user 1234, group, mask and others, in the ascending tag order the
  // kernel requires; a named user makes the mask mandatory. Entries that name nobody carry the id
  // ~0u. With the 4-byte version in front the value is 4 + 5 * 8 = 44 bytes.
  acl += entry(0x01, 6, ~0u) + entry(0x02, 4, 1234) + entry(0x04, 4, ~0u) + entry(0x10, 4, ~0u) +
         entry(0x20, 0, ~0u);
  if (::setxattr(old.c_str(), "user.origin", "dosbox", 6, 0) != 0 ||
      ::setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or ACLs on " << tree_.root();
  }
  // Taken after the ACL is set, because setting one also rewrites the permission bits of the mode
  // from its entries.
  struct stat before {};
  ::stat(old.c_str(), &before);
  save(files_, "AUTOEXEC.BAT", "NEW\r\n");
  // Without this check the test would pass trivially for a save in place, where owner, mode and
  // attributes stay by themselves.
  EXPECT_NE(inode_of(old), before.st_ino) << "replaced by a new file";
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 8765u);
  // The mask 07777 takes in the set-group-ID bit of 02640, which a comparison of the rwx bits
  // would miss.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  char value[256];
  const ssize_t n = ::getxattr(old.c_str(), "user.origin", value, sizeof value);
  // getxattr returns -1 on failure; that becomes an empty string and a failed comparison instead
  // of a huge length.
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "dosbox");
  const ssize_t m = ::getxattr(old.c_str(), "system.posix_acl_access", value, sizeof value);
  EXPECT_EQ(std::string(value, m > 0 ? static_cast<std::size_t>(m) : 0), acl);
}

// Where the new file cannot take the old one's owner or attributes, the old file is written
// in place rather than lose them.
TEST_F(FilesOutputTest, MetadataThatCannotBeCarriedMakesTheSaveGoInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the file is given to another owner first";
  // Each pass refuses one of the calls that carry metadata to the new file, and the save has to
  // turn from replacing to writing in place.
  for (const FaultyFileSystem::Call call :
       {FaultyFileSystem::Call::kFchown, FaultyFileSystem::Call::kFchmod,
        FaultyFileSystem::Call::kSetXattr}) {
    test_support::ScratchDir dir;
    dir.write("AUTOEXEC.BAT", kOld);
    const fs::path old = dir.path("AUTOEXEC.BAT");
    // A foreign owner and an attribute give the new file something to take over; with nothing to
    // carry, the refused call might not be needed at all.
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
    // The same inode shows that the half-prepared new file was given up; the listing below shows
    // that it was removed as well.
    EXPECT_EQ(inode_of(old), inode);
    EXPECT_EQ(mode_of(old), 0644u);
    EXPECT_EQ(dir.listing(), "AUTOEXEC.BAT");
  }
}

// The save after a load: only where the load read. Each case changes the tree between them.
TEST(SaveAfterLoad, WritesOnlyWhereTheLoadReadAndRefusesAnotherPlaceWith75) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below capture nothing and work on the tree they are
    // passed.
    void (*change)(const test_support::ScratchDir&);
    int error;            // of the save; 0 when it is done
    const char* written;  // then the file that holds the new text
  };
  const Case cases[] = {
      {"unchanged", [](const auto&) {}, 0, "real/autoexec.bat"},
      {"name becomes a link elsewhere",
       [](const auto& t) {
         fs::remove(t.path("boot/AUTOEXEC.BAT"));
         // The link in boot now ends in outside, whose device and inode differ from those of real,
         // noted at the load.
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
         // The hardest case to notice: the link in boot is untouched and the path still ends in
         // real/autoexec.bat by name. Only the device and inode of the directory reached show that
         // it is another one.
         fs::create_symlink("outside", t.path("real"));
         // Gives the new place a file of the loaded name, so that the comparison of names passes
         // and the directory has to be what refuses the save.
         t.write("outside/autoexec.bat", "ELSEWHERE\r\n");
       },
       75, nullptr},
      {"target replaced by another program",
       [](const auto& t) {
         t.write("real/autoexec.bat.new", "REPLACED\r\n");
         // The rename gives the target a new inode, yet the save goes on: open_output compares the
         // directory and the name, not the identity of the file.
         fs::rename(t.path("real/autoexec.bat.new"), t.path("real/autoexec.bat"));
       },
       0, "real/autoexec.bat"},
      {"target deleted: made again under its own spelling",
       [](const auto& t) { fs::remove(t.path("real/autoexec.bat")); }, 0, "real/autoexec.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir tree;
    tree.write("real/autoexec.bat", kOld);
    tree.write("outside/victim", "SECRET\n");
    ::chmod(tree.path("outside/victim").c_str(), 0600);
    fs::create_directory(tree.path("boot"));
    // The load goes through a link and notes where it ended: the directory real and the lower-case
    // name, not boot and AUTOEXEC.BAT.
    fs::create_symlink("../real/autoexec.bat", tree.path("boot/AUTOEXEC.BAT"));
    const std::string dos_path = tree.root().string() + "\\BOOT\\AUTOEXEC.BAT";
    Files files;
    const int in = files.open_input(dos_path);
    while (!files.at_end(in)) files.read_line(in);
    // Closing does not forget where the path led: loaded_ keeps the place for the save that
    // follows.
    files.close_all();

    c.change(tree);
    // Recorded after the change and before the save, so that a difference later can only be the
    // save's doing.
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
    // Checked in every case: a save writes through the link and does not put a plain file in its
    // place.
    EXPECT_TRUE(fs::is_symlink(tree.path("boot/AUTOEXEC.BAT")));
  }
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
