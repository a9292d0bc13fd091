/*
 * Writes a child VDI that points at a parent and the machine file that registers the pair.
 * vdi_facts takes the parent's identity and geometry from its header, and differencing_vdi copies
 * them into a new header followed by a block map and the owned blocks. The child uses the same
 * header offsets, so its own facts can be read back to stack another child on it.
 */
#include "disk/container/testing/vdi_test_layout.h"

#include <cstring>
#include <random>

#include "host/byte_order.h"

namespace bootduet::disk::container::testing {

using host::load_le;
using host::store_le;

namespace {

constexpr std::uint32_t kSignature = 0xBEDA107F;
constexpr std::uint32_t kVersion = 0x00010001;
constexpr std::uint32_t kHeaderSize = 0x190;  // of version 1.1, after the pre-header
constexpr std::uint32_t kDifferencing = 4;
constexpr std::uint32_t kMapAt = 0x200;
// The two highest map values are reserved as marks; any other entry is the position of a block in
// the data area.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kZero = 0xFFFFFFFE;

}  // namespace

// The image must hold at least 0x1A8 bytes, where the modification UUID ends.
VdiHeaderFacts vdi_facts(const std::string& image) {
  VdiHeaderFacts facts;
  facts.uuid = image.substr(0x188, 16);
  facts.modification = image.substr(0x198, 16);
  facts.size = load_le<std::uint64_t>(&image[0x170]);
  facts.block_size = load_le(&image[0x178]);
  return facts;
}

std::string test_uuid(unsigned seed) {
  // The standard fixes this generator's output, so one seed gives the same UUID on every platform.
  std::mt19937 random(seed);
  std::string uuid(16, '\0');
  for (char& c : uuid) c = static_cast<char>(random());
  uuid[7] = static_cast<char>((uuid[7] & 0x0F) | 0x40);  // version 4, in its little-endian field
  // The top two bits become 10, the usual UUID variant.
  uuid[8] = static_cast<char>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string differencing_vdi(const VdiHeaderFacts& parent, const std::string& uuid,
                             const std::map<std::uint32_t, std::string>& own,
                             const std::set<std::uint32_t>& zero) {
  // Rounded up, so a disk one byte over ten blocks gets an eleventh.
  const auto blocks =
      static_cast<std::uint32_t>((parent.size + parent.block_size - 1) / parent.block_size);
  // The data starts at the next 512-byte boundary after the map: 100 blocks end the map at 912,
  // which gives 1024.
  const std::uint32_t data_at = (kMapAt + blocks * 4 + 511) / 512 * 512;
  std::string image(data_at, '\0');
  const char pre[] = "<<< Oracle VM VirtualBox Disk Image >>>\n";
  std::memcpy(image.data(), pre, sizeof pre - 1);
  store_le(&image[0x40], kSignature);
  store_le(&image[0x44], kVersion);
  store_le(&image[0x48], kHeaderSize);
  store_le(&image[0x4C], kDifferencing);
  store_le(&image[0x154], kMapAt);
  store_le(&image[0x158], data_at);
  store_le(&image[0x168], std::uint32_t{512});  // the legacy geometry's sector size
  store_le<std::uint64_t>(&image[0x170], parent.size);
  store_le(&image[0x178], parent.block_size);
  store_le(&image[0x180], blocks);
  store_le(&image[0x184], static_cast<std::uint32_t>(own.size()));
  // Each replace swaps 16 bytes for the whole string given, so these values must be exactly 16
  // bytes or every later field shifts.
  image.replace(0x188, 16, uuid);
  // Derived from the UUID, so the same arguments give the same image.
  image.replace(0x198, 16, test_uuid(static_cast<unsigned>(uuid[0]) * 131 + 7));
  image.replace(0x1A8, 16, parent.uuid);
  image.replace(0x1B8, 16, parent.modification);
  std::uint32_t next = 0;
  for (std::uint32_t block = 0; block < blocks; ++block) {
    std::uint32_t entry = zero.count(block) != 0 ? kZero : kFree;
    const auto found = own.find(block);
    // Owned blocks are stored in ascending order and take precedence over `zero`. Owning blocks 5
    // and 9 gives them entries 0 and 1, at data_at and one block size later.
    if (found != own.end()) {
      entry = next++;
      image += found->second;
      // `next` is already advanced, so this is the end of the block just added; shorter contents
      // are padded with zeros.
      image.resize(data_at + std::size_t{next} * parent.block_size, '\0');
    }
    store_le(&image[kMapAt + block * 4], entry);
  }
  return image;
}

// The UUIDs are given without braces, and all four strings go in unescaped, so they must hold no
// XML markup characters. The child's UUID appears twice, in the registry and on the controller,
// and the two must match.
std::string vbox_machine(const std::string& base_uuid, const std::string& base_location,
                         const std::string& child_uuid, const std::string& child_location) {
  return "<?xml version=\"1.0\"?>\n"
         "<VirtualBox xmlns=\"http://www.virtualbox.org/\" version=\"1.16-linux\">\n"
         "  <Machine uuid=\"{0b5a1c3e-0000-4000-8000-000000000001}\" name=\"VM\" "
         "OSType=\"DOS\" snapshotFolder=\"Snapshots\" currentSnapshot=\"{0b5a1c3e-0000-4000-"
         "8000-000000000002}\">\n"
         "    <MediaRegistry>\n"
         "      <HardDisks>\n"
         "        <HardDisk uuid=\"{" +
         base_uuid + "}\" location=\"" + base_location +
         "\" format=\"VDI\" type=\"Normal\">\n"
         "          <HardDisk uuid=\"{" +
         child_uuid + "}\" location=\"" + child_location +
         "\" format=\"VDI\"/>\n"
         "        </HardDisk>\n"
         "      </HardDisks>\n"
         "    </MediaRegistry>\n"
         // The machine's current state: the snapshot's disk on the boot controller.
         "    <StorageControllers>\n"
         "      <StorageController name=\"IDE\" type=\"PIIX4\" PortCount=\"2\" "
         "Bootable=\"true\">\n"
         "        <AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\">\n"
         "          <Image uuid=\"{" +
         child_uuid +
         "}\"/>\n"
         "        </AttachedDevice>\n"
         "      </StorageController>\n"
         "    </StorageControllers>\n"
         "  </Machine>\n"
         "</VirtualBox>\n";
}

}  // namespace bootduet::disk::container::testing
