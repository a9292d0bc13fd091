// The media registry of a VirtualBox machine file: which hard disks have another nested in them.
#include "disk/container/vbox_registry_children.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bootduet::disk::container {
namespace {

std::vector<std::string> pairs(const std::string& xml) {
  std::vector<std::string> out;
  for (const RegistryChild& c : registry_children(xml)) {
    out.push_back(c.parent_location + " <- " + c.child_location);
  }
  return out;
}

struct Case {
  const char* name;
  const char* xml;
  std::vector<std::string> expected;
};

class RegistryChildren : public ::testing::TestWithParam<Case> {};

TEST_P(RegistryChildren, AreTheDisksNestedInOthers) {
  EXPECT_EQ(pairs(GetParam().xml), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registries, RegistryChildren,
    ::testing::Values(
        Case{"NoSnapshots",
             "<VirtualBox><MediaRegistry><HardDisks><HardDisk location=\"a.vdi\"/>"
             "<HardDisk location=\"b.vdi\"></HardDisk></HardDisks></MediaRegistry></VirtualBox>",
             {}},
        // A chain of two snapshots: the base's child, and that child's own; a second child of
        // the base adds nothing.
        Case{"AChainAndASecondChild",
             "<VirtualBox xmlns=\"http://www.virtualbox.org/\"><MediaRegistry><HardDisks>"
             "<HardDisk location=\"base.vdi\"><HardDisk location=\"Snapshots/{1}.vdi\">"
             "<Property name=\"x\" value=\"y\"/><HardDisk location=\"Snapshots/{2}.vdi\"/>"
             "</HardDisk><HardDisk location=\"Snapshots/{3}.vdi\"/></HardDisk>"
             "<HardDisk location=\"other.vdi\"/></HardDisks></MediaRegistry></VirtualBox>",
             {"base.vdi <- Snapshots/{1}.vdi", "Snapshots/{1}.vdi <- Snapshots/{2}.vdi"}},
        Case{"APrefixedName",
             "<v:VirtualBox xmlns:v=\"http://www.virtualbox.org/\"><v:HardDisk location=\"a\">"
             "<v:HardDisk location=\"b\"/></v:HardDisk></v:VirtualBox>",
             {"a <- b"}},
        // What was read before a fault counts: the child was named.
        Case{"CutShort",
             "<VirtualBox><HardDisk location=\"a\"><HardDisk location=\"b\"/></HardDisk><Hard",
             {"a <- b"}},
        // No document type, so no entities to expand: nothing is read.
        Case{"ADocumentType",
             "<?xml version=\"1.0\"?><!DOCTYPE VirtualBox [<!ENTITY a \"base.vdi\">]>"
             "<VirtualBox><HardDisk location=\"&a;\"><HardDisk location=\"b\"/></HardDisk>"
             "</VirtualBox>",
             {}},
        Case{"NotXml",
             "\x7f"
             "ELF\x02\x01",
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryChildrenLimits, NestingBeyondTheDeepestStopsTheReading) {
  std::string xml;
  for (std::size_t i = 0; i < kDeepestRegistryNesting + 10; ++i) {
    xml += "<HardDisk location=\"d" + std::to_string(i) + "\">";
  }
  const std::vector<RegistryChild> children = registry_children(xml);
  ASSERT_FALSE(children.empty());
  EXPECT_LE(children.size(), kDeepestRegistryNesting);
  EXPECT_EQ(children.front().parent_location, "d0");
}

}  // namespace
}  // namespace bootduet::disk::container
