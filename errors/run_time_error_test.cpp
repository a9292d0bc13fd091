/*
 * Checks the error type by itself: message lookup, the format and stability of addresses, and how
 * at_statement and the module name change an error on its way up. Addresses are compared with one
 * another or with a captured SourceSite, so moving lines in the source doesn't break the tests.
 */
#include "errors/run_time_error.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>

namespace bootduet {
namespace {

TEST(MessageFor, KnownAndUnknownNumbers) {
  const std::pair<int, std::string_view> cases[] = {
      {53, "File not found"},
      {61, "Disk full"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {380, "Invalid property value"},
      {384, "Property can't be modified when form is minimized or maximized"},
      {400, "Form already displayed; can't show form modally"},
      {0, "Unprintable error"},
      {1, "Unprintable error"},
      {63, "Unprintable error"},
      {-5, "Unprintable error"},
      {32767, "Unprintable error"},
  };
  // The numbers without an entry include a gap inside the table (63), zero, a negative and a large
  // one; all must reach the fallback text.
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(message_for(number), text) << number;
  }
}

TEST(CodeAddress, FormatIsFourHexDigitsColonFour) {
  const RunTimeError e(57);
  EXPECT_TRUE(std::regex_match(e.address().text(), std::regex("[0-9A-F]{4}:[0-9A-F]{4}")))
      << e.address().text();
  // Short values are padded with zeros, 0xAB becoming 00AB.
  EXPECT_EQ((CodeAddress{0xAB, 0x1F}.text()), "00AB:001F");
}

// The default location is taken where the constructor is called, which is this function's line, so
// its callers all get the same address.
RunTimeError raise_here() {
  return RunTimeError(5);
}

TEST(CodeAddress, SameStatementSameAddressOtherStatementOther) {
  const auto first = raise_here().address();
  const auto again = raise_here().address();
  // Same file but another line, so the segment matches and the offset differs.
  const auto other = RunTimeError(5).address();
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

TEST(RunTimeError, AtStatementPointsErrorAtCaller) {
  // Captured on a different line from the throw, so the address check fails unless at_statement
  // really moves the error.
  const auto caller = SourceSite::current();
  try {
    at_statement(caller, [] { throw RunTimeError(61); });
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 61);
    EXPECT_EQ(e.address(), CodeAddress::of(caller));
  }
}

TEST(RunTimeError, AtStatementTurnsRunningOutOfMemoryIntoError7AtTheCaller) {
  const auto caller = SourceSite::current();
  try {
    // A bad_alloc carries no number or location; both have to come from at_statement, which throws
    // a new error in its place.
    at_statement(caller, []() -> int { throw std::bad_alloc(); });
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), 7);
    EXPECT_EQ(e.message(), "Out of memory");
    EXPECT_EQ(e.address(), CodeAddress::of(caller));
  }
}

TEST(RunTimeError, ModuleIsSetOnceByTheInnermostBoundary) {
  RunTimeError e(76);
  EXPECT_FALSE(e.module().has_value());
  e.set_module_if_unset({"BOOTDUET", true});
  // This stands for an outer handler seeing the same error later, and neither the name nor the
  // flag may change.
  e.set_module_if_unset({"STARTUP", false});
  EXPECT_EQ(e.module()->name, "BOOTDUET");
  EXPECT_TRUE(e.module()->numbered_lines);
}

}  // namespace
}  // namespace bootduet
