/*
 * Checks write_all against a callable that plays back chosen failures and short writes, so the
 * branches of WritePolicy are reached without real signals or a full pipe. A PolicyCase pairs such
 * a script with a policy and the expected end: the whole text taken, or false with a certain
 * errno. The last test goes through the overload that calls ::write, on a real pipe.
 */
#include "host/write_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace bootduet::host {
namespace {

// A descriptor that takes at most `chunk` bytes a call and answers the scripted results first
// (-errno for a failure, 0 for a write that takes nothing).
struct ScriptedWrites {
  // One entry is used up per call; once they run out, each call succeeds with a short write.
  std::vector<int> script;
  // Smaller than the ten-byte test text, so writing it all takes four successful calls: 3, 3, 3
  // and 1 bytes.
  std::size_t chunk = 3;
  std::string taken;
  std::size_t calls = 0;

  ssize_t operator()(int, const char* data, std::size_t size) {
    if (calls < script.size()) {
      const int result = script[calls++];
      if (result < 0) {
        errno = -result;
        return -1;
      }
      if (result == 0) return 0;
    } else {
      ++calls;
    }
    const std::size_t n = std::min(size, chunk);
    taken.append(data, n);
    return static_cast<ssize_t>(n);
  }
};

struct PolicyCase {
  const char* name;
  std::vector<int> script;
  WritePolicy policy;
  bool written;
  int errno_value;  // when not written
};

class WriteAllTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(WriteAllTest, TakesShortWritesAndFollowsThePolicyForInterruptsAndAFullDescriptor) {
  const PolicyCase& c = GetParam();
  // A pipe with room, so a wait for room returns at once.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ScriptedWrites writes{c.script};
  errno = 0;
  // write_all takes its callable by value; without std::ref a copy would collect the bytes and
  // `writes.taken` would stay empty.
  const bool written = write_all(fds[1], "0123456789", c.policy, std::ref(writes));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(written, c.written);
  if (c.written) {
    EXPECT_EQ(writes.taken, "0123456789");
  } else {
    EXPECT_EQ(errno, c.errno_value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, WriteAllTest,
    ::testing::Values(
        PolicyCase{"ShortWrites", {}, {}, true, 0},
        PolicyCase{"InterruptRetried", {-EINTR, -EINTR}, {.retry_interrupted = true}, true, 0},
        PolicyCase{"InterruptFails", {-EINTR}, {.retry_interrupted = false}, false, EINTR},
        PolicyCase{
            "FullWaitedFor", {-EAGAIN}, {.wait_for_room = true, .wait_limit_ms = 100}, true, 0},
        PolicyCase{"FullFails", {-EAGAIN}, {.wait_for_room = false}, false, EAGAIN},
        PolicyCase{"NothingTakenIsNoSpace", {0}, {.wait_for_room = true}, false, ENOSPC},
        PolicyCase{"OtherErrorsFail", {-EIO}, {.wait_for_room = true}, false, EIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAll, WritesToARealDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(write_all(fds[1], "bytes", {}));
  // Zeroed and longer than the five bytes read, so the text is terminated for the string
  // comparison.
  char buffer[8] = {};
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "bytes");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace bootduet::host
