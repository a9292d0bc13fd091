#include "terminal/terminfo.h"

#include <gtest/gtest.h>

namespace bootduet::terminal {
namespace {

// The entries of the system's terminfo database, as the program reads them at start-up.
TEST(Terminfo, SequencesOfKnownTerminals) {
  struct Case {
    std::string term;
    TerminfoFeatures expected;
  };
  const Case cases[] = {
      {"xterm-256color", {true, true, true, true, true, 256, true, true, true, true}},
      // No second screen: the last picture stays where the forms drew it.
      {"linux", {true, true, false, true, false, 8, true, true, true, false}},
      {"tmux-256color", {false, false, false, true, true, 256, true, true, true, true}},
      // Its padded ESC M and renditions still count; it has no colours.
      {"vt100", {false, false, false, true, false, 0, true, true, true, false}},
      {"xterm-mono", {false, false, false, true, false, 0, true, true, true, true}},
      {"dumb", {}},
      {"xterm-direct", {true, true, true, true, true, 32767, true, true, true, true, true}},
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
}  // namespace bootduet::terminal
