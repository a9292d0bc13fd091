/*
 * Checks the help text, the search for its switch and the untrapped-error report as plain strings,
 * without starting the program or a terminal. Addresses are matched by their form or left out of
 * the comparison. Each report is built from an error made on the spot, with its module set first
 * except where the default is what is checked.
 */
#include <gtest/gtest.h>

#include <regex>

#include "startup/help_text.h"
#include "startup/untrapped_report.h"

namespace bootduet::startup {
namespace {

TEST(HelpText, IsSevenCrLfLinesOf212Bytes) {
  const std::string text = help_text();
  EXPECT_EQ(text.size(), 212u);
  EXPECT_EQ(text.substr(0, 32), "\r\nUsage: BOOTDUET [drive | /?]\r\n");
  // The last line is empty, so its CR LF follows directly on that of the line before.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(HelpText, SwitchIsFoundAsASubstringOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"/?", true},   {"D: /?", true}, {"/?D:", true},    {"/??", true},
      {"A/?B", true}, {"/ ?", false},  {"-?", false},     {"/A", false},
      {"?", false},   {"", false},     {"\t/\t?", false},
  };
  for (const auto& [tail, help] : cases) {
    EXPECT_EQ(asks_for_help(tail), help) << '"' << tail << '"';
  }
}

TEST(UntrappedReport, EditorHandlersNameLineZero) {
  RunTimeError e(76);
  e.set_module_if_unset({"BOOTDUET", true});
  const std::string report = untrapped_report(e);
  EXPECT_TRUE(std::regex_match(
      report, std::regex("\r\nPath not found in line 0 of module BOOTDUET at address "
                         "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << report;
}

TEST(UntrappedReport, OtherModulesArePaddedToEightAndHaveNoLine) {
  // ABOUT has five letters, so three padding spaces and the separator before "at" make four.
  const std::pair<ModuleName, std::string> cases[] = {
      {{"ABOUT", false}, " in module ABOUT    at address "},
      {{"STARTUP", false}, " in module STARTUP  at address "},
  };
  for (const auto& [module, middle] : cases) {
    RunTimeError e(7);
    e.set_module_if_unset(module);
    const std::string report = untrapped_report(e);
    // Two bytes of CR LF and thirteen of message make the 15.
    EXPECT_EQ(report.substr(0, 15), "\r\nOut of memory");
    EXPECT_NE(report.find(middle), std::string::npos) << report;
  }
  // An error that crossed no handler is the start-up's own; an unknown number has a message too.
  const std::string report = untrapped_report(RunTimeError(99));
  EXPECT_EQ(report.find("\r\nUnprintable error in module STARTUP  at address "), 0u) << report;
}

}  // namespace
}  // namespace bootduet::startup
