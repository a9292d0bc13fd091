// Compressed clusters on a machine without the library, or with a library that is not the one
// asked for, are refused as an image this machine cannot read, never as damage or a crash.
#include "disk/container/compression_library.h"

#include <gtest/gtest.h>

#include <string>

#include "disk/container/qcow2_inflate.h"
#include "errors/run_time_error.h"

namespace bootduet::disk::container {
namespace {

struct Case {
  const char* name;
  const char* zlib_name;
  const char* zstd_name;
  bool zstd;
};

class MissingLibrary : public testing::TestWithParam<Case> {};

TEST_P(MissingLibrary, RaisesDiskMediaError) {
  const Case& c = GetParam();
  CompressionLibraries libraries(c.zlib_name, c.zstd_name);
  std::string cluster(512, '\0');
  try {
    inflate_cluster(libraries, std::string(64, 'x'), c.zstd, cluster);
    FAIL() << "inflated without the library";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskMediaError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingLibrary,
    testing::Values(Case{"ZlibAbsent", "libbootduet-absent.so.1", "libzstd.so.1", false},
                    Case{"ZstdAbsent", "libz.so.1", "libbootduet-absent.so.1", true},
                    // Opened, but it has none of the calls asked for.
                    Case{"ZlibNamesZstd", "libzstd.so.1", "libzstd.so.1", false},
                    Case{"ZstdNamesZlib", "libz.so.1", "libz.so.1", true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The real libraries open, and data that is not compressed is damage (57), as before.
TEST(CompressionLibraries, OpenTheInstalledLibraries) {
  CompressionLibraries libraries;
  for (const bool zstd : {false, true}) {
    std::string cluster(512, '\0');
    try {
      inflate_cluster(libraries, std::string(64, '\xff'), zstd, cluster);
      FAIL() << "inflated garbage";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), err::kDeviceIoError) << (zstd ? "zstd" : "zlib");
    }
  }
}

}  // namespace
}  // namespace bootduet::disk::container
