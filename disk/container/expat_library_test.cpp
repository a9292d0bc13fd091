// The XML library is opened when an XML file is first read; a machine without it, or a library
// by that name that is not expat, is refused with a reason that names the package to install.
#include "disk/container/expat_library.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/run_time_error.h"

namespace bootduet::disk::container {
namespace {

struct Case {
  const char* name;
  const char* library;
  const char* reason_part;
};

class UnusableLibrary : public testing::TestWithParam<Case> {};

TEST_P(UnusableLibrary, RaisesDiskMediaErrorNamingThePackage) {
  const Case& c = GetParam();
  try {
    const ExpatLibrary library(c.library);
    FAIL() << "opened " << c.library;
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskMediaError);
    const std::string reason = e.reason();
    EXPECT_NE(reason.find(c.library), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    EXPECT_NE(reason.find("install the package libexpat1"), std::string::npos) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableLibrary,
    testing::Values(Case{"Absent", "libbootduet-absent.so.1", "cannot be opened"},
                    // Opened, but it has none of the calls asked for.
                    Case{"NotExpat", "libz.so.1", "has no XML_ParserCreate"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The installed library opens with every call, its amplification bound (2.4 on) included.
TEST(ExpatLibrary, OpensTheInstalledLibrary) {
  const ExpatLibrary library;
  const ExpatCalls& calls = library.calls();
  EXPECT_NE(calls.parse, nullptr);
  EXPECT_NE(calls.set_amplification_maximum, nullptr);
  EXPECT_NE(calls.set_amplification_threshold, nullptr);
}

}  // namespace
}  // namespace bootduet::disk::container
