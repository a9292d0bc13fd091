// Differencing VDIs as VirtualBox keeps snapshots: the parent found by UUID through the machine's
// media registry or among the .vdi files beside the child and in the folder above, blocks the
// child lacks read from the chain, a write into one copying the whole block first, the parents
// never written; and every chain that cannot be the one the child was made over refused with a
// reason.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/container.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/power_cut_replay.h"
#include "disk/container/testing/recording_device.h"
#include "disk/container/testing/vdi_test_layout.h"
#include "disk/container/vdi_parent.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "host/byte_order.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {
namespace {

using namespace testing;
using test_support::ScratchDir;

constexpr std::uint32_t kBlock = 1 << 20;  // qemu-img's
constexpr std::size_t kDisk = 8 << 20;

std::string block_of(char c) {
  return std::string(kBlock, c);
}

using test_support::Refusal;
using test_support::refusal_of;

// A base VDI that qemu-img made of a sample disk, in `tree` as `name`; its disk in `raw`.
std::string make_base(const ScratchDir& tree, const std::string& name, const char* options,
                      std::string& raw) {
  raw = sample_disk(kDisk, 5);
  tree.write("base.raw", raw);
  const std::string base = tree.path(name).string();
  std::filesystem::create_directories(tree.path(name).parent_path());
  run(std::string("qemu-img convert -f raw -O vdi ") + options + " " +
      tree.path("base.raw").string() + " " + base);
  return base;
}

class VdiChainEditing : public ::testing::TestWithParam<const char*> {};

// base <- middle (beside it: blocks 1 its own, 2 zeros) <- top (in Snapshots/ below: block 3).
TEST_P(VdiChainEditing, ReadsThroughTheChainAndAWriteCopiesTheBlockLeavingTheParentsAsTheyWere) {
  ScratchDir tree;
  std::string raw;
  const std::string base = make_base(tree, "base.vdi", GetParam(), raw);
  const std::string middle =
      differencing_vdi(vdi_facts(file_bytes(base)), test_uuid(1), {{1, block_of('m')}}, {2});
  tree.write("middle.vdi", middle);
  const std::string top = differencing_vdi(vdi_facts(middle), test_uuid(2), {{3, block_of('t')}});
  tree.write("Snapshots/top.vdi", top);
  std::string expected = raw;
  expected.replace(1 * kBlock, kBlock, block_of('m'));
  expected.replace(2 * kBlock, kBlock, std::string(kBlock, '\0'));
  expected.replace(3 * kBlock, kBlock, block_of('t'));
  const std::string top_path = tree.path("Snapshots/top.vdi").string();
  EXPECT_TRUE(read_all(*open_image(top_path, false)) == expected);

  const std::string base_before = file_bytes(base);
  {
    auto disk = open_image(top_path, true);
    // Into the base's block, the middle's, the middle's zeros and the top's own.
    for (const std::uint64_t at :
         {4 * kBlock + 1000, 1 * kBlock + 512, 2 * kBlock + 7, 3 * kBlock}) {
      disk->write(at, std::string(600, 'w'));
      expected.replace(at, 600, std::string(600, 'w'));
    }
    disk->flush();
  }
  EXPECT_TRUE(read_all(*open_image(top_path, false)) == expected);
  EXPECT_TRUE(file_bytes(base) == base_before);
  EXPECT_TRUE(file_bytes(tree.path("middle.vdi").string()) == middle);
  // The top holds the four blocks whole now, and the parents hold what they held. Written, it
  // has a new last-modification UUID, and its links to its parent stay.
  const std::string written = file_bytes(top_path);
  EXPECT_EQ(host::load_le(&written[0x184]), 4u);
  EXPECT_NE(written.substr(0x198, 16), top.substr(0x198, 16));
  EXPECT_EQ(written.substr(0x188, 16), top.substr(0x188, 16));
  EXPECT_EQ(written.substr(0x1A8, 32), top.substr(0x1A8, 32));
}

INSTANTIATE_TEST_SUITE_P(Parents, VdiChainEditing, ::testing::Values("", "-o static=on"),
                         [](const auto& info) {
                           return std::string(*info.param == '\0' ? "dynamic" : "fixed");
                         });

// VirtualBox's layout: VM/VM.vbox, the base where only the registry says (VM/disks/), the
// snapshot in VM/Snapshots/{uuid}.vdi.
TEST(VdiChainSearch, TheMachinesMediaRegistryFindsAParentNoFolderHolds) {
  ScratchDir tree;
  std::string raw;
  const std::string base = make_base(tree, "VM/disks/base.vdi", "", raw);
  const VdiHeaderFacts facts = vdi_facts(file_bytes(base));
  const std::string child_uuid = test_uuid(3);
  const std::string child_name = "{" + vdi_uuid_text(child_uuid) + "}.vdi";
  tree.write("VM/Snapshots/" + child_name, differencing_vdi(facts, child_uuid, {}));
  const std::string child = tree.path("VM/Snapshots/" + child_name).string();
  EXPECT_EQ(refusal_of([&] { open_image(child, false); }).number, 72);
  // In upper case and braces, as some writers give it.
  std::string base_uuid = vdi_uuid_text(facts.uuid);
  for (char& c : base_uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  tree.write("VM/VM.vbox", vbox_machine(base_uuid, "disks/base.vdi", vdi_uuid_text(child_uuid),
                                        "Snapshots/" + child_name));
  EXPECT_TRUE(read_all(*open_image(child, false)) == raw);
  // A registry that declares a document type, or is not XML, is no registry.
  tree.write("VM/VM.vbox", "<?xml version=\"1.0\"?><!DOCTYPE VirtualBox []>" +
                               vbox_machine(base_uuid, "disks/base.vdi", vdi_uuid_text(child_uuid),
                                            "Snapshots/" + child_name)
                                   .substr(22));
  EXPECT_EQ(refusal_of([&] { open_image(child, false); }).number, 72);
  tree.write("VM/VM.vbox", "<VirtualBox><MediaRegistry><HardDisks><HardDisk uuid=\"{" + base_uuid +
                               "}\" location=\"disks/base.vdi\">");
  EXPECT_EQ(refusal_of([&] { open_image(child, false); }).number, 72);
}

TEST(VdiChainSearch, AParentThatCannotBeTheOneTheChildWasMadeOverIsRefusedWithTheReason) {
  ScratchDir tree;
  std::string raw;
  const std::string base = make_base(tree, "base.vdi", "", raw);
  const VdiHeaderFacts facts = vdi_facts(file_bytes(base));
  VdiHeaderFacts gone = facts;
  gone.uuid = test_uuid(10);
  tree.write("orphan.vdi", differencing_vdi(gone, test_uuid(11), {}));
  VdiHeaderFacts changed = facts;
  changed.modification = test_uuid(12);
  tree.write("stale.vdi", differencing_vdi(changed, test_uuid(13), {}));
  // Two children each naming the other.
  VdiHeaderFacts a{test_uuid(14), test_uuid(15), facts.size, facts.block_size};
  VdiHeaderFacts b{test_uuid(16), test_uuid(17), facts.size, facts.block_size};
  std::string loop_a = differencing_vdi(b, a.uuid, {});
  loop_a.replace(0x198, 16, a.modification);
  std::string loop_b = differencing_vdi(a, b.uuid, {});
  loop_b.replace(0x198, 16, b.modification);
  tree.write("loop/a.vdi", loop_a);
  tree.write("loop/b.vdi", loop_b);
  // One more than the deepest chain, in a folder of its own.
  VdiHeaderFacts below = facts;
  tree.write("deep/base.vdi", file_bytes(base));
  for (std::size_t n = 0; n <= kDeepestVdiChain; ++n) {
    const std::string child =
        differencing_vdi(below, test_uuid(100 + static_cast<unsigned>(n)), {});
    tree.write("deep/d" + std::to_string(n) + ".vdi", child);
    below = vdi_facts(child);
  }
  const struct {
    const char* image;
    const char* reason;
  } cases[] = {
      {"orphan.vdi", "was found neither in the machine's .vbox media registry"},
      {"stale.vdi", "base.vdi, the differencing VDI's parent"},
      {"loop/a.vdi", "a loop"},
      {"deep/d64.vdi", "more than 64 disks deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const Refusal r = refusal_of([&] { open_image(tree.path(c.image).string(), false); });
    EXPECT_EQ(r.number, 72);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
  // One less is deep enough.
  EXPECT_TRUE(read_all(*open_image(tree.path("deep/d63.vdi").string(), false)) == raw);
}

// A save that copies a block from the parent, cut at every moment: each state opens, each region
// reads wholly old or new, the copied block's other bytes are the parent's, the parent untouched.
TEST(VdiChainPowerCuts, EveryStateASaveCopyingAParentsBlockLeavesOpensWhollyOldOrNew) {
  ScratchDir tree;
  std::string raw;
  const std::string base = file_bytes(make_base(tree, "base.vdi", "", raw));
  const std::string child = differencing_vdi(vdi_facts(base), test_uuid(20), {{5, block_of('c')}});
  struct Region {
    std::uint64_t offset;
    std::string bytes;
  };
  // The child's own block first (written in place: the new last-modification UUID must be on the
  // medium before it), then two blocks the child lacks.
  const std::vector<Region> regions = {{5 * kBlock + 100, std::string(512, 'o')},
                                       {2 * kBlock + 512, std::string(512, 'n')},
                                       {6 * kBlock + 4096, std::string(1024, 'p')}};
  RecordedImage recorded;
  recorded.add_file("base.vdi", base);
  recorded.add_file("child.vdi", child);
  const RecordingOpener opener(recorded);
  std::string expected;
  {
    auto disk = open_container_on(recorded.open(1), opener, true);
    expected = read_all(*disk);
    for (const Region& r : regions) disk->write(r.offset, r.bytes);
    disk->flush();
  }
  RecordedImage state;
  state.add_file("base.vdi", base);
  state.add_file("child.vdi", child);
  const RecordingOpener state_opener(state);
  for (const PowerCut& cut : power_cuts(recorded.log(), {.every_subset_up_to = 10})) {
    SCOPED_TRACE(describe(recorded, cut));
    replay(recorded, cut, state);
    ASSERT_TRUE(state.current(0) == base);
    auto disk = open_container_on(state.open(1), state_opener, false);
    std::string now = read_all(*disk);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const std::string region = now.substr(regions[i].offset, regions[i].bytes.size());
      const std::string old = expected.substr(regions[i].offset, regions[i].bytes.size());
      EXPECT_TRUE(region == regions[i].bytes || region == old) << "region " << i;
      if (region != old) {
        EXPECT_NE(state.current(1).substr(0x198, 16), child.substr(0x198, 16));
      }
      now.replace(regions[i].offset, regions[i].bytes.size(),
                  expected.substr(regions[i].offset, regions[i].bytes.size()));
    }
    EXPECT_TRUE(now == expected);
  }
}

}  // namespace
}  // namespace bootduet::disk::container
