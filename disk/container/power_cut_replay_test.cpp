#include "disk/container/testing/power_cut_replay.h"

#include <gtest/gtest.h>

#include <set>

#include "disk/container/testing/recording_device.h"

namespace bootduet::disk::container::testing {
namespace {

std::string bytes_of(BlockDevice& device) {
  std::string out(device.size(), '\0');
  device.read(0, out);
  return out;
}

// Every state a replay gives, as the files' bytes joined.
std::set<std::string> replayed(const RecordedImage& image) {
  std::set<std::string> states;
  RecordedImage state;
  state.add_file(image.name(0), image.original(0));
  state.add_file(image.name(1), image.original(1));
  for (const PowerCut& cut :
       power_cuts(image.log(), {.random_subsets = 0, .every_subset_up_to = 8})) {
    replay(image, cut, state);
    states.insert(state.current(0) + "|" + state.current(1));
  }
  return states;
}

TEST(PowerCutReplayTest, AFlushMakesDurableOnlyItsOwnFilesEarlierWrites) {
  RecordedImage image;
  const std::size_t a = image.add_file("disk.vmdk", "....");
  const std::size_t b = image.add_file("dir/disk-s001.vmdk", "....");
  {
    auto first = image.open(a);
    auto second = image.open(b);
    first->write(0, std::string("A"));
    second->write(1, std::string("BB"));
    first->flush();
    first->write(2, std::string("C"));
    second->write(2, std::string("D"));  // over part of the earlier write of its file
    second->write(5, std::string("E"));  // past its end: the file grows, its hole reads zero
  }
  // Reopened, the files hold what was written to them.
  EXPECT_EQ(bytes_of(*image.open(a)), "A.C.");
  EXPECT_EQ(bytes_of(*image.open(b)), std::string(".BD.\0E", 6));
  EXPECT_EQ(image.find("disk-s001.vmdk"), b);
  EXPECT_EQ(image.find(".\\disk.vmdk"), a);
  EXPECT_FALSE(image.find("other.vmdk"));

  // The second file's writes are never made durable by the first file's flush: any of them may
  // be lost. Overlapping writes land in order: ".BB." never with D on the medium. Where the
  // second file grew and no write reached the medium, it holds junk: after a cut the hole the
  // save left is no longer known to read zero.
  const std::string grown = std::string(1, kUnwrittenGrowth) + "E";
  std::set<std::string> expected = {"....|....", "....|.BB."};
  for (const std::string first_file : {"A...", "A.C."}) {
    for (const std::string second_file : {"....", ".BB.", "..D.", ".BD."}) {
      expected.insert(first_file + "|" + second_file);
      expected.insert(first_file + "|" + second_file + grown);
    }
  }
  EXPECT_EQ(replayed(image), expected);
}

TEST(PowerCutReplayTest, GrowthALostWriteWouldHaveFilledHoldsJunk) {
  RecordedImage image;
  const std::size_t a = image.add_file("disk.vhd", "..");
  auto device = image.open(a);
  device->write(2, std::string("XY"));  // the new block
  device->write(4, std::string("F"));   // the footer after it
  RecordedImage state;
  state.add_file("disk.vhd", "..");
  std::set<std::string> states;
  for (const PowerCut& cut : power_cuts(image.log())) {
    replay(image, cut, state);
    states.insert(state.current(a));
  }
  const std::string junk(2, kUnwrittenGrowth);
  EXPECT_EQ(states, (std::set<std::string>{"..", "..XY", "..XYF", ".." + junk + "F"}));
}

TEST(PowerCutReplayTest, TheRandomSubsetsAreTheSameForTheSameSeed) {
  RecordedImage image;
  const std::size_t a = image.add_file("disk.img", std::string(64, '.'));
  auto device = image.open(a);
  for (int i = 0; i < 40; ++i) device->write(i, std::string(1, 'x'));
  const auto one = power_cuts(image.log(), {.random_subsets = 50, .seed = 7});
  const auto two = power_cuts(image.log(), {.random_subsets = 50, .seed = 7});
  ASSERT_EQ(one.size(), two.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].cut, two[i].cut);
    EXPECT_EQ(one[i].lost, two[i].lost);
  }
  // Beyond the 41 prefixes and the single writes lost, some subsets of many writes lost.
  EXPECT_TRUE(
      std::any_of(one.begin(), one.end(), [](const PowerCut& c) { return c.lost.size() > 2; }));
}

}  // namespace
}  // namespace bootduet::disk::container::testing
