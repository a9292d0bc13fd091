/*
 * Checks that claims are refused when they leave the file or share a byte, and that free space is
 * judged exactly to the byte at a claim's edges.
 */
#include "disk/container/unit_claims.h"

#include <gtest/gtest.h>

#include "errors/testing/run_time_error_test_support.h"

namespace bootduet::disk::container {
namespace {

using test_support::error_of;

TEST(UnitClaims, SharedBytesAndStretchesPastTheEndAreDamage) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;
    int error;
  };
  // 57 is the damage error, 0 none. At 3585 only 511 bytes remain for 512; in the wrapping case
  // offset plus length would overflow to 411, so only comparing against the remaining 3584 catches
  // it.
  const Case cases[] = {
      {"disjoint, out of order", {{512, 512}, {0, 512}, {2048, 1024}}, 0},
      {"touching ends", {{0, 1024}, {1024, 1024}}, 0},
      {"one byte shared", {{0, 1025}, {1024, 1024}}, 57},
      {"one inside another", {{0, 4096}, {1024, 16}}, 57},
      {"the same unit twice", {{2048, 512}, {0, 512}, {2048, 512}}, 57},
      {"past the end", {{4096 - 511, 512}}, 57},
      {"wrapping length", {{512, UINT64_MAX - 100}}, 57},
  };
  for (const Case& c : cases) {
    UnitClaims claims(4096);
    EXPECT_EQ(error_of([&] {
                for (const auto& [offset, length] : c.claims) claims.claim(offset, length);
                claims.check_disjoint();
              }),
              c.error)
        << c.name;
  }
}

TEST(UnitClaims, OnlyUnclaimedStretchesAreFree) {
  UnitClaims claims(1 << 20);
  // Claimed out of order, so check_disjoint must sort before is_free can search.
  claims.claim(4096, 4096);
  claims.claim(0, 512);
  claims.check_disjoint();
  EXPECT_FALSE(claims.is_free(0, 1));
  EXPECT_TRUE(claims.is_free(512, 3584));
  EXPECT_FALSE(claims.is_free(512, 3585));
  EXPECT_FALSE(claims.is_free(8191, 1));
  EXPECT_TRUE(claims.is_free(8192, 65536));
}

}  // namespace
}  // namespace bootduet::disk::container
