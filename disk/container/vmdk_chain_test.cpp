// Delta VMDKs as VMware and qemu-img make snapshots: the parent found by parentFileNameHint and
// checked by its CID, grains the delta lacks read from the chain, a write into one copying the
// whole grain first and giving the delta a new CID, the parents never written; qemu-img judges
// the result, and every chain that cannot be the one the delta was made over is refused with a
// reason.
#include <gtest/gtest.h>

#include <vector>

#include "disk/container/block_device.h"
#include "disk/container/container.h"
#include "disk/container/testing/container_test_images.h"
#include "disk/container/testing/power_cut_replay.h"
#include "disk/container/testing/recording_device.h"
#include "disk/container/vmdk_descriptor.h"
#include "disk/container/vmdk_disk.h"
#include "errors/run_time_error.h"
#include "errors/testing/run_time_error_test_support.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::disk::container {
namespace {

using namespace testing;
using test_support::ScratchDir;

constexpr std::size_t kGrain = 64 * 1024;
constexpr std::size_t kDisk = 8 << 20;

using test_support::Refusal;
using test_support::refusal_of;

// The descriptor of a VMDK: the file itself, or the text embedded in a sparse file.
std::string descriptor_of(const std::string& path) {
  const std::string bytes = file_bytes(path);
  const std::size_t at = bytes.find("# Disk DescriptorFile");
  return bytes.substr(at, bytes.find('\0', at) - at);
}
std::string setting(const std::string& path, const char* key) {
  const auto found = vmdk_setting(descriptor_of(path), key);
  return found ? found->value : "";
}

std::string qemu_reads(const ScratchDir& tree, const std::string& image) {
  const std::string out = tree.path("back.raw").string();
  run("qemu-img convert -O raw " + image + " " + out);
  return file_bytes(out);
}

// base.vmdk (a sample disk) <- middle.vmdk (a grain at 1 MB its own) in `tree`.
std::string make_base_and_middle(const ScratchDir& tree) {
  const std::string raw = sample_disk(kDisk, 9);
  tree.write("base.raw", raw);
  const std::string dir = tree.root().string();
  run("cd " + dir + " && qemu-img convert -f raw -O vmdk base.raw base.vmdk && " +
      "qemu-img create -q -f vmdk -b base.vmdk -F vmdk middle.vmdk && " +
      "qemu-io -f vmdk -c 'write -P 0x6d 1M 64k' middle.vmdk");
  return raw;
}

class VmdkChainEditing : public ::testing::TestWithParam<const char*> {};

TEST_P(VmdkChainEditing, ReadsAsQemuReadsAndAWriteCopiesTheGrainLeavingTheParentsAsTheyWere) {
  ScratchDir tree;
  make_base_and_middle(tree);
  run("cd " + tree.root().string() + " && qemu-img create -q -f vmdk -o subformat=" + GetParam() +
      " -b middle.vmdk -F vmdk top.vmdk && qemu-io -f vmdk -c 'write -P 0x74 3M 64k' top.vmdk");
  const std::string top = tree.path("top.vmdk").string();
  std::string expected = qemu_reads(tree, top);
  EXPECT_TRUE(read_all(*open_image(top, false)) == expected);

  const std::string base_before = file_bytes(tree.path("base.vmdk").string());
  const std::string middle_before = file_bytes(tree.path("middle.vmdk").string());
  const std::string cid = setting(top, "CID");
  const std::string parent_cid = setting(top, "parentCID");
  {
    auto disk = open_image(top, true);
    // Into the base's data, the middle's grain, the top's own, and a grain of zeros at the end.
    for (const std::uint64_t at : {std::uint64_t{512}, std::uint64_t{1 << 20} + 1000,
                                   std::uint64_t{3 << 20} + 7, std::uint64_t{kDisk - kGrain}}) {
      disk->write(at, std::string(600, 'w'));
      expected.replace(at, 600, std::string(600, 'w'));
    }
    disk->flush();
  }
  run("qemu-img check " + top);
  EXPECT_TRUE(qemu_reads(tree, top) == expected);
  EXPECT_TRUE(read_all(*open_image(top, false)) == expected);
  EXPECT_TRUE(file_bytes(tree.path("base.vmdk").string()) == base_before);
  EXPECT_TRUE(file_bytes(tree.path("middle.vmdk").string()) == middle_before);
  // Written, the delta says so with a new CID; what it records of its parent stays.
  EXPECT_NE(setting(top, "CID"), cid);
  EXPECT_EQ(setting(top, "CID").size(), cid.size());
  EXPECT_EQ(setting(top, "parentCID"), parent_cid);
}

INSTANTIATE_TEST_SUITE_P(Deltas, VmdkChainEditing,
                         ::testing::Values("monolithicSparse", "twoGbMaxExtentSparse"));

TEST(VmdkChainSearch, AParentThatCannotBeTheOneTheDeltaWasMadeOverIsRefusedWithTheReason) {
  ScratchDir tree;
  const std::string raw = make_base_and_middle(tree);
  const std::string dir = tree.root().string();
  run("cd " + dir + " && qemu-img create -q -f vmdk -b base.vmdk -F vmdk orphan.vmdk && " +
      "qemu-img create -q -f vmdk -b base.vmdk -F vmdk stale.vmdk && " +
      "qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse -b base.vmdk -F vmdk "
      "self.vmdk && mkdir deep && cp base.vmdk deep/ && cd deep && "
      "qemu-img create -q -f vmdk -b base.vmdk -F vmdk d0.vmdk && "
      "for i in $(seq 1 64); do qemu-img create -q -f vmdk -b d$((i-1)).vmdk -F vmdk d$i.vmdk; "
      "done");
  // The hint names a file that is not there; a parent whose CID changed; a delta its own parent.
  auto edit = [&](const std::string& name, const std::string& from, const std::string& to) {
    std::string bytes = file_bytes(tree.path(name).string());
    bytes.replace(bytes.find(from), from.size(), to);
    tree.write(name, bytes);
  };
  edit("orphan.vmdk", "\"base.vmdk\"", "\"gone.vmdk\"");
  edit("self.vmdk", "\"base.vmdk\"", "\"self.vmdk\"");
  tree.write("stale/base.vmdk", file_bytes(tree.path("base.vmdk").string()));
  tree.write("stale/stale.vmdk", file_bytes(tree.path("stale.vmdk").string()));
  const std::string base_cid = setting(tree.path("base.vmdk").string(), "CID");
  edit("stale/base.vmdk", "CID=" + base_cid,
       std::string("CID=") + (base_cid[0] == '0' ? '1' : '0') + base_cid.substr(1));
  const struct {
    const char* image;
    const char* reason;
  } cases[] = {
      {"orphan.vmdk", "\"gone.vmdk\" (its parentFileNameHint) was not found"},
      {"stale/stale.vmdk", "where the delta records parentCID "},
      {"self.vmdk", "a loop"},
      {"deep/d64.vmdk", "more than 64 disks deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const Refusal r = refusal_of([&] { open_image(tree.path(c.image).string(), false); });
    EXPECT_EQ(r.number, 72);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
  EXPECT_TRUE(read_all(*open_image(tree.path("deep/d63.vmdk").string(), false)) == raw);
  // A hint another host wrote finds the parent beside the delta by its last name.
  edit("orphan.vmdk", "\"gone.vmdk\"", "\"C:\\\\VMs\\\\DOS\\\\base.vmdk\"");
  EXPECT_TRUE(read_all(*open_image(tree.path("orphan.vmdk").string(), false)) == raw);
}

// A save that copies grains from the parent, cut at every moment: each state passes qemu-img
// check, each region reads wholly old or new, the rest is the parent's, the parent untouched.
TEST(VmdkChainPowerCuts, EveryStateASaveCopyingAParentsGrainLeavesOpensWhollyOldOrNew) {
  ScratchDir tree;
  make_base_and_middle(tree);
  const std::string base = file_bytes(tree.path("base.vmdk").string());
  const std::string middle = file_bytes(tree.path("middle.vmdk").string());
  struct Region {
    std::uint64_t offset;
    std::string bytes;
  };
  // The delta's own grain (written in place: the new CID must be on the medium before it), a
  // grain from the base, and one in a grain table the delta lacks.
  const std::vector<Region> regions = {{(1 << 20) + 4096, std::string(1024, 'p')},
                                       {2 * kGrain + 512, std::string(512, 'n')},
                                       {(5 << 20) + 100, std::string(512, 'o')}};
  RecordedImage recorded;
  recorded.add_file("base.vmdk", base);
  recorded.add_file("middle.vmdk", middle);
  const RecordingOpener opener(recorded);
  std::string expected;
  {
    auto disk = open_container_on(recorded.open(1), opener, true);
    expected = read_all(*disk);
    for (const Region& r : regions) disk->write(r.offset, r.bytes);
    disk->flush();
  }
  RecordedImage state;
  state.add_file("base.vmdk", base);
  state.add_file("middle.vmdk", middle);
  const RecordingOpener state_opener(state);
  const std::string old_cid = setting(tree.path("middle.vmdk").string(), "CID");
  for (const PowerCut& cut : power_cuts(recorded.log(), {.every_subset_up_to = 8})) {
    SCOPED_TRACE(describe(recorded, cut));
    replay(recorded, cut, state);
    ASSERT_TRUE(state.current(0) == base);
    tree.write("middle.vmdk", state.current(1));
    run("qemu-img check " + tree.path("middle.vmdk").string());
    std::string now = read_all(*open_container_on(state.open(1), state_opener, false));
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const std::string old = expected.substr(regions[i].offset, regions[i].bytes.size());
      const std::string region = now.substr(regions[i].offset, regions[i].bytes.size());
      EXPECT_TRUE(region == regions[i].bytes || region == old) << "region " << i;
      // A region written before the new CID is on the medium: never.
      if (region != old) {
        EXPECT_NE(setting(tree.path("middle.vmdk").string(), "CID"), old_cid);
      }
      now.replace(regions[i].offset, regions[i].bytes.size(), old);
    }
    EXPECT_TRUE(now == expected);
  }
}

}  // namespace
}  // namespace bootduet::disk::container
