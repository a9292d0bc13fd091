#include "forms/terminal/terminfo.h"

#include <gtest/gtest.h>

namespace bootduet::forms {
namespace {

// The entries of the system's terminfo database, as the program reads them at start-up.
TEST(Terminfo, SequencesOfKnownTerminals) {
  struct Case {
    std::string term;
    TerminfoFeatures expected;
  };
  const Case cases[] = {
      {"xterm-256color", {true, true, true, true, true}},
      {"linux", {true, true, false, true, false}},
      {"tmux-256color", {false, false, false, true, true}},
      {"vt100", {false, false, false, true, false}},  // its padded ESC M still counts
      {"dumb", {}},
  };
  for (const Case& c : cases) {
    const std::optional<TerminfoFeatures> f = read_terminfo(c.term);
    ASSERT_TRUE(f.has_value()) << c.term;
    EXPECT_EQ(*f, c.expected) << c.term;
  }
}

TEST(Terminfo, NoEntryMeansNothing) {
  EXPECT_FALSE(read_terminfo("no-such-terminal-type").has_value());
  EXPECT_FALSE(read_terminfo("").has_value());
}

}  // namespace
}  // namespace bootduet::forms
