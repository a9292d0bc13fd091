// The look for other writers of a file costs the same however many processes the machine runs,
// and still finds a writer: counted in system calls under strace, which nothing else on a busy
// machine changes.
#include "host/claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::host {
namespace {

using test_support::error_of;
using test_support::ScratchDir;

constexpr const char* kFileVariable = "BOOTDUET_CLAIMS_FILE";
constexpr const char* kTimesVariable = "BOOTDUET_CLAIMS_TIMES";

// Run by the test below in a process of its own under strace: the look, as often as it is told.
TEST(ClaimsHelper, DISABLED_LookForOtherWriters) {
  const char* file = std::getenv(kFileVariable);
  const char* times = std::getenv(kTimesVariable);
  if (file == nullptr || times == nullptr) GTEST_SKIP() << "run by OtherWriters.CostDoesNotGrow";
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int n = std::atoi(times); n > 0; --n) refuse_if_written_elsewhere(fd);
  ::close(fd);
}

// Processes that only wait, each a fork of this one with its few descriptors, until the end of
// the scope; fewer than asked for where the machine allows no more.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    hold_ = pipe_ends[1];
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child < 0) break;
      if (child == 0) {
        ::close(pipe_ends[1]);
        char byte;
        while (::read(pipe_ends[0], &byte, 1) < 0) {
        }
        ::_exit(0);
      }
      children_.push_back(child);
    }
    ::close(pipe_ends[0]);
  }
  ~IdleProcesses() {
    if (hold_ >= 0) ::close(hold_);  // each child reads the end of the pipe and leaves
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;
  int count() const { return static_cast<int>(children_.size()); }

 private:
  int hold_ = -1;
  std::vector<pid_t> children_;
};

// The system calls strace counts in a run of the helper that looks `times` times at `file`.
long calls_of_helper(const std::string& file, int times, const std::string& report) {
  // LeakSanitizer cannot run under strace's ptrace, and would fail a sanitized helper's run.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(kFileVariable) + "=" +
                              file + " " + kTimesVariable + "=" + std::to_string(times) +
                              " strace -c -o " + report + " /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_also_run_disabled_tests "
                              "--gtest_filter=ClaimsHelper.DISABLED_LookForOtherWriters "
                              ">/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  FILE* in = std::fopen(report.c_str(), "r");
  if (in == nullptr) return -1;
  long total = -1;
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    // "100.00    0.001234           5       250        12 total": the calls come fourth.
    const std::string text = line;
    if (text.find(" total") == std::string::npos) continue;
    double percent = 0;
    double seconds = 0;
    long per_call = 0;
    if (std::sscanf(line, "%lf %lf %ld %ld", &percent, &seconds, &per_call, &total) != 4)
      total = -1;
  }
  std::fclose(in);
  return total;
}

// The calls of one look: a run with two less a run with one, so that the start of the helper and
// anything else it does once drop out.
long calls_of_one_look(const std::string& file, const std::string& report) {
  const long once = calls_of_helper(file, 1, report);
  const long twice = calls_of_helper(file, 2, report);
  return once < 0 || twice < 0 ? -1 : twice - once;
}

TEST(OtherWriters, CostDoesNotGrowWithTheProcessesOfTheMachine) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed: no system calls to count";
  }
  struct rlimit processes {};
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY &&
      processes.rlim_cur < 2000 && ::geteuid() != 0) {
    GTEST_SKIP() << "this user may run " << processes.rlim_cur
                 << " processes: too few for 1,000 idle ones beside the rest";
  }
  ScratchDir dir;
  dir.write("disk.img", std::string(4096, 'r'));
  const std::string file = dir.path("disk.img").string();
  const std::string report = dir.path("strace.txt").string();

  long with_100 = 0;
  {
    const IdleProcesses idle(100);
    ASSERT_EQ(idle.count(), 100);
    with_100 = calls_of_one_look(file, report);
  }
  long with_1000 = 0;
  {
    const IdleProcesses idle(1000);
    if (idle.count() < 1000) {
      GTEST_SKIP() << "the machine allowed only " << idle.count() << " more processes";
    }
    with_1000 = calls_of_one_look(file, report);
  }
  ASSERT_GT(with_100, 0) << "strace counted nothing";
  ASSERT_GT(with_1000, 0) << "strace counted nothing";
  EXPECT_LE(with_1000, 2 * with_100)
      << with_100 << " calls with 100 idle processes, " << with_1000 << " with 1,000";
}

// The kernel's answer finds what the look through descriptors found, and more: a writer that
// keeps only a shared writable mapping of the file, its descriptor closed. A reader, or a
// private mapping, is no writer.
TEST(OtherWriters, AWriterByDescriptorOrSharedMappingIsFoundAndAReaderIsNot) {
  ScratchDir dir;
  dir.write("disk.img", std::string(4096, 'r'));
  const std::string file = dir.path("disk.img").string();
  enum class Holds { kReadDescriptor, kWriteDescriptor, kSharedMapping, kPrivateMapping };
  for (const Holds holds : {Holds::kReadDescriptor, Holds::kWriteDescriptor, Holds::kSharedMapping,
                            Holds::kPrivateMapping}) {
    const bool writes = holds == Holds::kWriteDescriptor || holds == Holds::kSharedMapping;
    const test_support::LockHolder other(
        file,
        [holds](int fd) {
          if (holds != Holds::kSharedMapping && holds != Holds::kPrivateMapping) return true;
          const int kind = holds == Holds::kSharedMapping ? MAP_SHARED : MAP_PRIVATE;
          if (::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, kind, fd, 0) == MAP_FAILED) {
            return false;
          }
          ::close(fd);
          return true;
        },
        writes ? O_RDWR : O_RDONLY);
    ASSERT_TRUE(other.locked());  // the other process holds it now
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(error_of([&] { refuse_if_written_elsewhere(fd); }), writes ? 70 : 0)
        << static_cast<int>(holds);
    ::close(fd);
  }
}

}  // namespace
}  // namespace bootduet::host
