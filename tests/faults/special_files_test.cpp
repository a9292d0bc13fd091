// Start-up files that are no ordinary text: a FIFO, a directory or a link to /dev/zero in place
// of CONFIG.SYS, and AUTOEXEC.BAT as a 1 GB sparse file. The program must never block or fill
// its memory: it shows the load message (or, where the load rules make the file a short text,
// the editor) promptly and with a small peak memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

// Far below what holding the file would take, with room for a sanitizer build's own overhead.
constexpr long kSmallMemoryKib = 64 * 1024;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Closes the load message with Enter: the program then ends with exit code 0.
void expect_ends_after_ok(BootduetRun& run) {
  run.send("\r");
  EXPECT_TRUE(exited_with_zero(run.wait_exit())) << "after OK";
}

struct NotAFileCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::filesystem::file_type type;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const NotAFileCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(ConfigNotAFile, ShowsTheLoadMessageAtOnceAndLeavesItAlone) {
  test_support::ScratchDir dir;
  dir.write("AUTOEXEC.BAT", kSmallAutoexec);
  GetParam().make(dir.path("CONFIG.SYS"));
  const Clock::time_point start = Clock::now();
  BootduetRun run(dir.root(), {dir.root().string()});
  ASSERT_TRUE(run.wait_for(shows_load_error, 2s)) << "no load message: a blocked open or read?";
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_LT(run.session().peak_rss_kib(), kSmallMemoryKib);
  expect_ends_after_ok(run);
  EXPECT_EQ(std::filesystem::symlink_status(dir.path("CONFIG.SYS")).type(), GetParam().type);
  EXPECT_EQ(dir.read("AUTOEXEC.BAT"), kSmallAutoexec);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfigNotAFile,
    ::testing::Values(
        NotAFileCase{"Fifo", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                     std::filesystem::file_type::fifo},
        NotAFileCase{"Directory", [](const auto& p) { std::filesystem::create_directory(p); },
                     std::filesystem::file_type::directory},
        NotAFileCase{"LinkToDevZero",
                     [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                     std::filesystem::file_type::symlink}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 GiB, sparse: a hole reads as NUL bytes without taking any disk.
void make_sparse(const std::filesystem::path& path, const std::string& head) {
  test_support::write_bytes(path, head);
  ASSERT_EQ(truncate(path.c_str(), 1L << 30), 0);
}

TEST(SparseAutoexec, TextPastTheLimitFailsAtOnceWithoutReadingTheRest) {
  test_support::ScratchDir dir;
  std::string head;
  while (head.size() < 40000) head += "REM a line of the start-up file\r\n";
  make_sparse(dir.path("AUTOEXEC.BAT"), head);
  dir.write("CONFIG.SYS", kSmallConfig);
  const Clock::time_point start = Clock::now();
  BootduetRun run(dir.root(), {dir.root().string()});
  ASSERT_TRUE(run.wait_for(shows_load_error, 2s));
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_LT(run.session().peak_rss_kib(), kSmallMemoryKib);
  expect_ends_after_ok(run);
  EXPECT_EQ(std::filesystem::file_size(dir.path("AUTOEXEC.BAT")), 1UL << 30);
}

// NUL bytes are dropped by the load rules, so a gigabyte of them is no text at all: the load
// may read it through (then the box holds the text before the hole and one empty line) or
// refuse a file that large with the load message. Either way it must end, in little memory: a
// Release build reads it through in about 3 s, a sanitizer build at -O0 in far more.
TEST(SparseAutoexec, GigabyteOfNulsEndsSoonInLittleMemory) {
  test_support::ScratchDir dir;
  make_sparse(dir.path("AUTOEXEC.BAT"), kSmallAutoexec);
  dir.write("CONFIG.SYS", kSmallConfig);
  BootduetRun run(dir.root(), {dir.root().string()});
  ASSERT_TRUE(run.wait_for(
      [](const ScreenModel& s) { return shows_editor(s) || shows_load_error(s); }, 60s))
      << "neither the editor nor the load message";
  EXPECT_LT(run.session().peak_rss_kib(), kSmallMemoryKib);
  if (shows_editor(run.screen())) {
    EXPECT_NE(run.screen().row(3).find("@ECHO OFF"), std::string::npos);
    EXPECT_NE(run.screen().row(4).find("PROMPT $P$G"), std::string::npos);
    ASSERT_TRUE(run.exit_by_menu());
  } else {
    expect_ends_after_ok(run);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path("AUTOEXEC.BAT")), 1UL << 30) << "nothing saved";
}

// The holes of a sparse file are skipped, not read: 100 GB with a line at each end loads at
// once, as the two lines the NULs between them leave.
TEST(SparseAutoexec, HundredGigabytesLoadWellUnderASecond) {
  test_support::ScratchDir dir;
  test_support::write_bytes(dir.path("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  constexpr off_t kSize = 100LL << 30;
  if (truncate(dir.path("AUTOEXEC.BAT").c_str(), kSize) != 0) {
    GTEST_SKIP() << "the scratch file system holds no 100 GB file";
  }
  {
    std::ofstream tail(dir.path("AUTOEXEC.BAT"), std::ios::binary | std::ios::app);
    tail << "PROMPT $P$G\r\n";
  }
  dir.write("CONFIG.SYS", kSmallConfig);
  const Clock::time_point start = Clock::now();
  BootduetRun run(dir.root(), {dir.root().string()});
  ASSERT_TRUE(run.wait_for(
      [](const ScreenModel& s) { return shows_editor(s) || shows_load_error(s); }, 5s));
  EXPECT_LT(ms_since(start), 700) << "the holes were read";
  ASSERT_TRUE(shows_editor(run.screen()));
  EXPECT_NE(run.screen().row(3).find("@ECHO OFF"), std::string::npos);
  EXPECT_NE(run.screen().row(4).find("PROMPT $P$G"), std::string::npos);
  ASSERT_TRUE(run.exit_by_menu());
  EXPECT_EQ(std::filesystem::file_size(dir.path("AUTOEXEC.BAT")), kSize + 13);
}

}  // namespace
}  // namespace bootduet::pty
