/*
 * Checks the reading of a tail area case by case, then the joining of arguments and repeated reads
 * through the class.
 */
#include "dos/command_tail.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/escape_bytes.h"

namespace bootduet::dos {
namespace {

struct TailCase {
  std::string area;
  std::string tail;
};

// Named in test listings by its area, control bytes escaped.
void PrintTo(const TailCase& c, std::ostream* os) {
  *os << test_support::escape_bytes(c.area);
}

class CommandTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTailTest, ReadsTheAreaByDosRules) {
  EXPECT_EQ(command_tail(GetParam().area), GetParam().tail);
}

using namespace std::string_literals;

// The s suffix on the NUL case matters: a plain literal would end at the NUL, and the case would
// pass without testing it. The last case shows that bytes above 0x7F pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTailTest,
    ::testing::Values(TailCase{"", ""}, TailCase{"   ", ""}, TailCase{"  d:", "D:"},
                      TailCase{"d: ", "D: "},                  // trailing blank kept
                      TailCase{"\td:", "\tD:"},                // only blanks are skipped
                      TailCase{"d:\t \t", "D:\t \t"},          // nothing trimmed at the end
                      TailCase{"c:\\boot\rjunk", "C:\\BOOT"},  // CR ends the tail
                      TailCase{"ab\0cd"s, "AB"},               // so does NUL
                      TailCase{"\r", ""},
                      TailCase{"az@[`{09", "AZ@[`{09"},  // a-z only, neighbours unchanged
                      TailCase{"\x80\xe4z\xff", "\x80\xe4Z\xff"}));

TEST(JoinArguments, JoinsWithOneBlankAndKeepsEverything) {
  // Longer than the 126 bytes DOS would keep, so a cut would show.
  const std::string long_arg(300, 'x');
  const std::vector<const char*> argv{"bootduet", "d:", "", "/?", long_arg.c_str()};
  // The two blanks after the drive stand on either side of the empty argument.
  EXPECT_EQ(join_arguments(static_cast<int>(argv.size()), argv.data()), "d:  /? " + long_arg);
  const char* only_name[] = {"bootduet"};
  EXPECT_EQ(join_arguments(1, only_name), "");
  // The loop starts at index 1, so with a count of 0 the null pointer is never read.
  EXPECT_EQ(join_arguments(0, nullptr), "");
}

TEST(CommandLine, TailIsReadAfreshAndStaysTheSame) {
  const CommandLine line("  /srv/freedos ");
  EXPECT_EQ(line.tail(), "/SRV/FREEDOS ");
  EXPECT_EQ(line.tail(), line.tail());
  EXPECT_EQ(CommandLine(std::string(200, 'a')).tail(), std::string(200, 'A'));
}

}  // namespace
}  // namespace bootduet::dos
