// The split of a guest-disk request at unit boundaries, for units of one size and for extents of
// any sizes, some of them empty.
#include "disk/container/for_each_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bootduet::disk::container {
namespace {

struct Part {
  std::uint64_t unit;
  std::uint64_t from;
  std::string bytes;
  bool operator==(const Part&) const = default;
};

template <typename Split>
std::vector<Part> parts_of(std::uint64_t offset, const std::string& request, const Split& split) {
  std::vector<Part> parts;
  split(offset, std::span<const char>(request),
        [&](std::uint64_t unit, std::uint64_t from, std::span<const char> part) {
          parts.push_back({unit, from, std::string(part.begin(), part.end())});
        });
  return parts;
}

TEST(ForEachUnit, UnitsOfOneSizeArePassedInOrderEachWithinItsUnit) {
  const auto split = [](std::uint64_t offset, std::span<const char> bytes, auto piece) {
    for_each_unit(offset, bytes, 4, piece);
  };
  EXPECT_EQ(parts_of(2, "abcdefghij", split),
            (std::vector<Part>{{0, 2, "ab"}, {1, 0, "cdef"}, {2, 0, "ghij"}}));
  EXPECT_EQ(parts_of(5, "xy", split), (std::vector<Part>{{1, 1, "xy"}}));
  EXPECT_TRUE(parts_of(7, "", split).empty());
}

TEST(ForEachUnit, ExtentsOfAnySizesPassEmptyOnesOver) {
  // Extent 0 holds 3 bytes, 1 and 2 none, 3 holds 5 and 4 holds 2: 10 bytes in all.
  const std::vector<std::uint64_t> starts{0, 3, 3, 3, 8};
  const auto split = [&](std::uint64_t offset, std::span<const char> bytes, auto piece) {
    for_each_unit(offset, bytes, std::span<const std::uint64_t>(starts), 10, piece);
  };
  EXPECT_EQ(parts_of(0, "0123456789", split),
            (std::vector<Part>{{0, 0, "012"}, {3, 0, "34567"}, {4, 0, "89"}}));
  EXPECT_EQ(parts_of(3, "345", split), (std::vector<Part>{{3, 0, "345"}}));
  EXPECT_EQ(parts_of(7, "789", split), (std::vector<Part>{{3, 4, "7"}, {4, 0, "89"}}));
}

}  // namespace
}  // namespace bootduet::disk::container
