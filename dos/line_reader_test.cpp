#include "dos/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "errors/run_time_error.h"
#include "tests/support/thread_cpu_time.h"

namespace bootduet::dos {
namespace {

using namespace std::string_literals;

// A source over a string that hands out at most `step` bytes a call, to put line ends and
// look-ahead across chunk boundaries.
LineReader::Source string_source(std::string bytes, std::size_t step) {
  return [bytes = std::move(bytes), step, pos = std::size_t{0}](std::span<char> out) mutable {
    const std::size_t n = std::min({out.size(), step, bytes.size() - pos});
    std::memcpy(out.data(), bytes.data() + pos, n);
    pos += n;
    return n;
  };
}

std::vector<std::string> read_all(const std::string& bytes, std::size_t step,
                                  std::size_t chunk = LineReader::kChunk) {
  LineReader reader(string_source(bytes, step), chunk);
  std::vector<std::string> lines;
  while (!reader.at_end()) lines.push_back(reader.read_line());
  return lines;
}

struct LineCase {
  const char* name;
  std::string file;
  std::vector<std::string> lines;
};
// The case's name is what ctest lists and a failure shows as its parameter.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineRulesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRulesTest, ReadsTheSameLinesWhateverTheChunking) {
  for (const std::size_t step :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    EXPECT_EQ(read_all(GetParam().file, step, 3), GetParam().lines) << "step " << step;
  }
  EXPECT_EQ(read_all(GetParam().file, 4096), GetParam().lines);
  // Gathered into one text, each line with CR LF, in small chunks and in one.
  std::string joined;
  for (const std::string& line : GetParam().lines) joined += line + "\r\n";
  for (const std::size_t chunk : {std::size_t{3}, LineReader::kChunk}) {
    LineReader reader(string_source(GetParam().file, 4096), chunk);
    std::string text = "kept";
    reader.append_lines(text, 1 << 20);
    EXPECT_EQ(text, "kept" + joined) << "chunk " << chunk;
  }
}

// Whole CR LF lines are taken many bytes at a step: a line end, a NUL, a Ctrl-Z or a lone CR or
// LF at any place within such a step reads as it does line by line.
TEST(LineReader, AppendingLinesAgreesWithReadingThemOneByOne) {
  std::string plain;
  for (int length = 0; length < 20; ++length) plain += std::string(length, 'a' + length) + "\r\n";
  for (const std::string& odd : {"\n"s, "\r"s, "\0"s, "\x1a"s, "\r\r\n"s, "\n\r"s, "\t"s}) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string file = plain.substr(0, at) + odd + plain.substr(at) + plain;
      std::string expected;
      for (const std::string& line : read_all(file, 1, 3)) expected += line + "\r\n";
      LineReader reader(string_source(file, 4096));
      std::string text;
      reader.append_lines(text, 1 << 20);
      ASSERT_EQ(text, expected) << "byte " << static_cast<int>(odd[0]) << " at " << at;
    }
  }
}

TEST(LineReader, AppendingLinesStopsWithError14AsSoonAsTheTextPassesTheLimit) {
  // Two lines of 5 and 4 bytes with their CR LF: 9 fit a limit of 9, not of 8 or 4.
  for (const std::size_t limit : {std::size_t{4}, std::size_t{8}, std::size_t{9}}) {
    LineReader reader(string_source("abc\r\nde\r\n", 4096));
    std::string text;
    int error = 0;
    try {
      reader.append_lines(text, limit);
    } catch (const RunTimeError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, limit == 9 ? 0 : 14) << "limit " << limit;
    if (limit == 9) {
      EXPECT_EQ(text, "abc\r\nde\r\n");
    }
  }
}

const std::string kThousand(1000, 'x');
const std::string kLong = std::string(5000, 'a') + std::string(4000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Rules, LineRulesTest,
    ::testing::Values(LineCase{"Empty", "", {}}, LineCase{"CrLf", "A\r\nB\r\n", {"A", "B"}},
                      LineCase{"LoneCr", "A\rB", {"A", "B"}},
                      LineCase{"CrCrLf", "A\r\r\nB\r\n", {"A", "", "B"}},
                      LineCase{"CrThenOtherByteBeginsNextLine", "A\rxB\r\n", {"A", "xB"}},
                      LineCase{"LfAloneIsKept", "A\nB\nC\n", {"A\nB\nC\n"}},
                      LineCase{"CrAfterKeptLfIsKept", "A\n\rB\n\r", {"A\n\rB\n\r"}},
                      LineCase{"CrAfterKeptCrIsAnEnd", "A\n\r\rB", {"A\n\r", "B"}},
                      LineCase{"LfAfterCrLfStartsTheNextLine", "A\r\n\nB\r\n", {"A", "\nB"}},
                      LineCase{"NulDropped", "A\0B\r\n\0\r\n"s, {"AB", ""}},
                      LineCase{"CtrlZAtTheEnd", "A\r\n\x1a", {"A"}},
                      LineCase{"CtrlZInTheMiddle",
                               "A\r\nB\x1a"
                               "C\r\nD\r\n",
                               {"A", "B"}},
                      LineCase{"CtrlZAtTheStart",
                               "\x1a"
                               "A\r\n",
                               {}},
                      LineCase{"CtrlZRightAfterCr", "A\r\x1a\n", {"A"}},
                      LineCase{"LastLineWithoutCr", "A\r\nlast", {"A", "last"}},
                      LineCase{"OnlyCrLf", "\r\n", {""}},
                      LineCase{
                          "TabsAndHighBytesUnchanged", "\t\x80\xff\x1b\r\n", {"\t\x80\xff\x1b"}},
                      LineCase{"ThousandByteLine", kThousand + "\r\nB", {kThousand, "B"}},
                      LineCase{"LinesLongerThanAChunk", kLong + "\r\n" + kLong, {kLong, kLong}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, EndTestLooksAheadWithoutMoving) {
  LineReader reader(string_source("AB\r\n", 1), 1);
  EXPECT_FALSE(reader.at_end());
  EXPECT_FALSE(reader.at_end());
  EXPECT_EQ(reader.read_line(), "AB");
  EXPECT_TRUE(reader.at_end());
  EXPECT_TRUE(reader.at_end());
}

TEST(LineReader, ReadingPastTheEndIsError62) {
  LineReader reader(
      string_source("A\x1a"
                    "B",
                    4096));
  EXPECT_EQ(reader.read_line(), "A");
  try {
    reader.read_line();
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 62);
  }
  EXPECT_TRUE(reader.at_end()) << "after a Ctrl-Z the file stays at its end";
}

TEST(LineReader, LineLimitIs32767Bytes) {
  const std::string longest(LineReader::kMaxLine, 'x');
  EXPECT_EQ(read_all(longest + "\r\n" + longest, 4096),
            (std::vector<std::string>{longest, longest}));
  // NULs do not count: they never reach the line.
  EXPECT_EQ(read_all(longest + "\0\0"s, 4096), std::vector<std::string>{longest});
}

TEST(LineReader, OverlongLineFailsAtOnceWithoutReadingTheRest) {
  std::size_t handed_out = 0;
  LineReader reader([&handed_out](std::span<char> out) {
    std::fill(out.begin(), out.end(), 'x');  // an endless line
    handed_out += out.size();
    return out.size();
  });
  try {
    reader.read_line();
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 14);
  }
  EXPECT_LE(handed_out, LineReader::kMaxLine + LineReader::kChunk);
}

// Each buffer is searched once per kind of byte, not once per line: a buffer of short lines that
// are not all CR LF lines (a lone CR, an LF kept in a line, the two mixed) reads in time
// proportional to its size. Searching the rest of the buffer for every line made a buffer of
// 256 KB of them take seconds.
TEST(LineReader, ShortLinesOfAnyKindReadInTimeProportionalToTheirSize) {
  constexpr std::size_t kSize = 256 * 1024;
  for (const std::string& line : {"a\rb\r\n"s, "REM line\r"s, "REM\nline\r"s, "a\r\r\n"s}) {
    SCOPED_TRACE(testing::PrintToString(line));
    std::string file;
    while (file.size() < kSize) file += line;
    const auto started = test_support::thread_cpu_time();
    LineReader reader(string_source(file, file.size()), kSize);
    std::string text;
    reader.append_lines(text, file.size() * 2);
    // Milliseconds of the processor here, some 100 under the sanitizers; seconds when it is
    // quadratic. The thread's own time, so a busy machine does not count.
    EXPECT_LT(test_support::thread_cpu_time() - started, std::chrono::seconds(1));
    EXPECT_FALSE(text.empty());
  }
}

// A file of known size is read through a buffer of about its size (at least 4 KB), not a whole
// chunk: a load's heap stays small, and what it frees is not handed back and asked for again.
TEST(LineReader, AFileOfKnownSizeIsReadThroughABufferOfAboutItsSize) {
  for (const auto& [expected, asked] : {std::pair<std::uint64_t, std::size_t>{10, 4096},
                                        {32767, 32768},
                                        {1u << 20, LineReader::kChunk}}) {
    std::size_t asked_for = 0;
    LineReader reader([&asked_for](std::span<char> out) {
      asked_for = out.size();
      return std::size_t{0};
    });
    reader.expect(expected);
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(asked_for, asked) << expected;
  }
}

TEST(LineReader, ReadErrorsPassThrough) {
  LineReader reader([](std::span<char>) -> std::size_t { throw RunTimeError(57); });
  try {
    reader.at_end();
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 57);
  }
}

}  // namespace
}  // namespace bootduet::dos
