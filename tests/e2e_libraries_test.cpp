// The libraries opened only when needed (zlib and zstd for compressed clusters and grains,
// libexpat for XML files) are neither linked into the program nor mapped when it starts.
#include <gtest/gtest.h>

#include <string>

#include "tests/bootduet_run.h"
#include "tests/harness/process.h"

namespace bootduet::e2e {
namespace {

constexpr const char* kOpenedWhenNeeded[] = {"libexpat.so", "libz.so", "libzstd.so"};

TEST(LibrariesOpenedWhenNeeded, AreNotNeededByTheProgram) {
  const ProcessResult dynamic = run_process({"readelf", "-dW", bootduet_binary()});
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.output;
  ASSERT_NE(dynamic.output.find("(NEEDED)"), std::string::npos) << dynamic.output;
  for (const char* library : kOpenedWhenNeeded) {
    EXPECT_EQ(dynamic.output.find(std::string("[") + library), std::string::npos)
        << library << " is linked:\n"
        << dynamic.output;
  }
}

// The loader's own account of what it maps for a run that reads no disk (the help text).
TEST(LibrariesOpenedWhenNeeded, AreNotMappedAtStart) {
  const ProcessResult run = run_process({"env", "LD_DEBUG=files", bootduet_binary(), "/?"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_NE(run.output.find("file=libc.so.6"), std::string::npos) << run.output;
  for (const char* library : kOpenedWhenNeeded) {
    EXPECT_EQ(run.output.find(std::string("file=") + library), std::string::npos)
        << library << " is mapped at start:\n"
        << run.output;
  }
}

}  // namespace
}  // namespace bootduet::e2e
