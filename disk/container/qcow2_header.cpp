/*
 * Turns the fixed fields and extensions at the start of a qcow2 image into a Qcow2Header, refusing
 * images whose layout the rest of the program could not follow. The fixed fields come first,
 * because version, cluster size and feature bits decide how the rest is judged; then the tables'
 * places are checked against the file's size, and last the backing name and the extensions are
 * read from the first cluster. Each check relies on unsupported() not returning, since the steps
 * after it use the values it let through. The image is only read, never changed.
 */
#include "disk/container/qcow2_header.h"

#include <algorithm>
#include <string>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"
#include "errors/run_time_error.h"
#include "host/byte_order.h"

namespace bootduet::disk::container {

using host::load_be_bytes;

namespace {

constexpr std::size_t kVersion2Length = 72;
constexpr std::size_t kVersion3Length = 104;

// The incompatible feature bits understood here. The others (0 dirty, 1 corrupt, and any later
// one) each make a write unsafe: reference counts that may be stale, entries of a layout unknown
// here.
constexpr std::uint64_t kExternalDataFile = 1 << 2;
constexpr std::uint64_t kCompressionType = 1 << 3;
constexpr std::uint64_t kExtendedL2 = 1 << 4;
// 4 + 8 + 16 = 28; a bit outside this mask stops the image from being opened at all, for reading
// as well as writing.
constexpr std::uint64_t kUnderstood = kExternalDataFile | kCompressionType | kExtendedL2;
constexpr std::uint64_t kDirty = 1 << 0;
constexpr std::uint64_t kCorrupt = 1 << 1;

// What the user reads about a qcow2 feature this program does not write, and the command that
// makes a copy it can (IMAGE standing for the file, COPY for the new one).
std::string unsupported_features(std::uint64_t bits) {
  if ((bits & kCorrupt) != 0) {
    return "QEMU marked this qcow2 image corrupt; repair it with: qemu-img check -r all IMAGE";
  }
  if ((bits & kDirty) != 0) {
    return "this qcow2 image is marked dirty: the program that last wrote it did not close it "
           "(is its machine still running?); once it is shut down, repair it with: "
           "qemu-img check -r all IMAGE";
  }
  return "this qcow2 image uses a feature this program does not know (incompatible feature "
         "bits " +
         std::to_string(bits) +
         "); see it with qemu-img info IMAGE, and make a "
         "copy with: qemu-img convert -O qcow2 IMAGE COPY.qcow2";
}

// Extension types as they read after big-endian loading. A type not listed here is stepped over by
// its length and does not make the image unreadable.
constexpr std::uint32_t kBackingFormatExtension = 0xE2792ACA;
constexpr std::uint32_t kBitmapsExtension = 0x23852875;
constexpr std::uint32_t kDataFileExtension = 0x44415441;  // "DATA"
constexpr std::uint32_t kEndOfExtensions = 0;

// Far beyond any DOS disk, and small enough that no table size computed from it overflows.
constexpr std::uint64_t kMostGuestBytes = std::uint64_t{1} << 50;
// 32 MiB of 8-byte entries, 4,194,304 of them, which bounds the table a damaged header can ask
// for.
constexpr std::uint64_t kMostL1Entries = 32 * 1024 * 1024 / 8;
constexpr std::uint64_t kMostRefcountTableBytes = 8 * 1024 * 1024;

}  // namespace

// `file_head` must be bytes from the very start of `file`, or be empty: it is used in place of
// reading whenever it is long enough.
Qcow2Header read_qcow2_header(BlockDevice& file, std::span<const char> file_head) {
  const std::uint64_t file_size = file.size();
  if (file_size < kVersion2Length) unsupported();
  // Eight bytes more than the version 3 header, so that the compression type at byte 104 is in the
  // same view. A shorter file gives a shorter view, but at least the 72 bytes that the version 2
  // fields need.
  char head_buffer[kVersion3Length + 8];
  const std::span<const char> head = view_through_head(
      file, file_head, 0,
      std::span(head_buffer,
                static_cast<std::size_t>(std::min<std::uint64_t>(file_size, sizeof head_buffer))));
  const auto field = [&](std::size_t at, int bytes) {
    return load_be_bytes(head.data() + at, bytes);
  };
  if (!probe_qcow2(head)) unsupported();
  Qcow2Header h;
  h.version = static_cast<std::uint32_t>(field(4, 4));
  if (h.version != 2 && h.version != 3) {
    unsupported("qcow2 version " + std::to_string(h.version) +
                ", which this program does not read; make a version 3 copy with: qemu-img "
                "convert -O qcow2 -o compat=1.1 IMAGE COPY.qcow2");
  }
  const std::uint64_t backing_offset = field(8, 8);
  const std::uint64_t backing_size = field(16, 4);
  h.cluster_bits = static_cast<std::uint32_t>(field(20, 4));
  // Must come before cluster_size() is used: every later bound is computed from it.
  if (h.cluster_bits < 9 || h.cluster_bits > 21) {
    unsupported("qcow2 clusters of 2^" + std::to_string(h.cluster_bits) +
                " bytes, outside the 512 bytes to 2 MiB this program reads; make a copy with: "
                "qemu-img convert -O qcow2 -o cluster_size=65536 IMAGE COPY.qcow2");
  }
  const std::uint64_t cluster = h.cluster_size();
  h.size = field(24, 8);
  if (field(32, 4) != 0) {
    unsupported(
        "an encrypted qcow2 image, which this program cannot read; make a plain copy with: "
        "qemu-img convert --object secret,id=sec0,file=PASSPHRASE-FILE --image-opts "
        "driver=qcow2,file.filename=IMAGE,encrypt.key-secret=sec0 -O qcow2 COPY.qcow2");
  }
  h.l1_size = static_cast<std::uint32_t>(field(36, 4));
  h.l1_table_offset = field(40, 8);
  h.refcount_table_offset = field(48, 8);
  h.refcount_table_clusters = static_cast<std::uint32_t>(field(56, 4));
  h.nb_snapshots = static_cast<std::uint32_t>(field(60, 4));
  h.snapshots_offset = field(64, 8);

  // Version 2 has no feature fields, so these values stand: no incompatible bits, and extensions
  // that start at byte 72.
  std::size_t header_length = kVersion2Length;
  std::uint64_t incompatible = 0;
  if (h.version == 3) {
    if (head.size() < kVersion3Length) unsupported();
    incompatible = field(72, 8);
    h.autoclear_features = field(88, 8);
    h.refcount_order = static_cast<std::uint32_t>(field(96, 4));
    header_length = static_cast<std::size_t>(field(100, 4));
    // The multiple of 8 keeps every extension 8-byte aligned, as the loop below advances in steps
    // of 8.
    if (header_length < kVersion3Length || header_length > cluster || header_length % 8 != 0)
      unsupported();
    if ((incompatible & ~kUnderstood) != 0) {
      unsupported(unsupported_features(incompatible & ~kUnderstood));
    }
    h.extended_l2 = (incompatible & kExtendedL2) != 0;
    // Subclusters of fewer than 512 bytes, which QEMU never makes.
    if (h.extended_l2 && h.cluster_bits < 14) {
      unsupported(
          "the qcow2 image's subclusters are smaller than 512 bytes, which QEMU never makes; make "
          "a plain copy with qemu-img convert -O qcow2");
    }
    if ((incompatible & kCompressionType) != 0) {
      // The type byte lies just past the 104 fixed bytes, so both the declared header length and
      // the bytes at hand must reach beyond them. Without the feature bit the byte is not looked
      // at.
      if (header_length <= kVersion3Length || head.size() <= kVersion3Length) unsupported();
      const auto type = static_cast<unsigned char>(head[kVersion3Length]);
      if (type > 1) {
        unsupported("qcow2 compression type " + std::to_string(type) +
                    ", which this program does not know (it reads zlib and zstd); make a "
                    "copy with: qemu-img convert -O qcow2 IMAGE COPY.qcow2");
      }
      h.zstd = type == 1;
    }
  }
  // The order is a power of two: 6 means counts of 2^6 = 64 bits, the widest that fit a 64-bit
  // integer.
  if (h.refcount_order > 6) unsupported();

  // The first cluster holds the header, its extensions and the backing file's name.
  if (file_size < cluster) unsupported();
  // Read as far as it is used: extensions and the name lie in the first few sectors, and a
  // large cluster's whole read would be most of the load's reading.
  std::string first_read;
  // Views either `file_head` or `first_read`, and a later have() may move it or refill the buffer.
  // Take first.data() anew after each call and copy out what is to be kept.
  std::span<const char> first;
  // Makes at least `bytes` of the first cluster available, reading 4096 at a time where the
  // cluster is that large. Callers must not ask for more than a cluster, since the length is
  // capped there.
  const auto have = [&](std::uint64_t bytes) {
    if (bytes <= first.size()) return;
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(cluster, std::max<std::uint64_t>(bytes, 4096)));
    if (length <= file_head.size()) {
      first = file_head.first(length);
      return;
    }
    first_read.assign(length, '\0');
    file.read(0, first_read);
    first = first_read;
  };
  have(head.size());

  // Geometry: the tables must be where the file has room for them, clear of the header.
  const std::uint64_t l2_entries = h.l2_entries();
  if (h.size > kMostGuestBytes) unsupported();
  // Guest size divided by what one L2 table covers, rounded up. With 512-byte clusters and 64
  // entries a table covers 32,768 bytes, so a 1 MiB disk needs 32 L1 entries; an empty disk needs
  // none.
  const std::uint64_t l1_needed = (h.size + cluster * l2_entries - 1) / (cluster * l2_entries);
  if (h.l1_size < l1_needed || h.l1_size > kMostL1Entries) unsupported();
  // The offset is compared with the file's size before the subtraction, which would otherwise wrap
  // around for a table beyond the end.
  const auto table_fits = [&](std::uint64_t offset, std::uint64_t bytes) {
    return offset % cluster == 0 && offset >= cluster && offset <= file_size &&
           bytes <= file_size - offset;
  };
  if (h.l1_size > 0 && !table_fits(h.l1_table_offset, std::uint64_t{h.l1_size} * 8)) {
    unsupported("damaged qcow2 header: its L1 table at offset " +
                std::to_string(h.l1_table_offset) + " (" + std::to_string(h.l1_size) +
                " entries) is not within the file; check it with: qemu-img check IMAGE");
  }
  // Widened before multiplying: a 32-bit count times a 2 MiB cluster does not fit 32 bits.
  const std::uint64_t refcount_table_bytes = std::uint64_t{h.refcount_table_clusters} * cluster;
  if (h.refcount_table_clusters == 0 || refcount_table_bytes > kMostRefcountTableBytes ||
      !table_fits(h.refcount_table_offset, refcount_table_bytes)) {
    unsupported("damaged qcow2 header: its refcount table at offset " +
                std::to_string(h.refcount_table_offset) + " (" +
                std::to_string(h.refcount_table_clusters) +
                " clusters) is not within the file; check it with: qemu-img check IMAGE");
  }
  if (h.nb_snapshots > 65536) unsupported();
  // Only the start is checked, as the header gives a count of snapshots and not the table's length
  // in bytes.
  if (h.nb_snapshots > 0 && !table_fits(h.snapshots_offset, 0)) unsupported();

  if (backing_offset != 0) {
    // The name must end within the first cluster: with 512-byte clusters, 12 bytes at offset 500
    // pass and 13 do not. Testing the offset first keeps the subtraction from wrapping.
    if (backing_size == 0 || backing_size > 1023 || backing_offset > cluster ||
        backing_size > cluster - backing_offset) {
      unsupported();
    }
    have(backing_offset + backing_size);
    h.backing_file.assign(first.data() + backing_offset, static_cast<std::size_t>(backing_size));
  }

  // Header extensions, up to the end marker; each stays in the file as it is.
  std::size_t at = header_length;
  // A backing name placed after the header ends the extensions, so its characters are never parsed
  // as one.
  const std::size_t extensions_end = backing_offset != 0 && backing_offset >= header_length
                                         ? static_cast<std::size_t>(backing_offset)
                                         : static_cast<std::size_t>(cluster);
  while (true) {
    // Reaching the limit exactly, or passing it by an extension's padding, ends the list just as
    // an end marker does.
    if (at >= extensions_end) break;
    if (at + 8 > extensions_end) unsupported();
    have(at + 8);
    const auto type = static_cast<std::uint32_t>(load_be_bytes(first.data() + at, 4));
    const std::size_t length = static_cast<std::size_t>(load_be_bytes(first.data() + at + 4, 4));
    if (type == kEndOfExtensions) break;
    // `at + 8` is already known to be within the limit, so the difference cannot wrap.
    if (length > extensions_end - at - 8) unsupported();
    have(at + 8 + length);
    if (type == kBackingFormatExtension) h.backing_format.assign(first.data() + at + 8, length);
    if (type == kBitmapsExtension && length >= 24) {
      h.nb_bitmaps = static_cast<std::uint32_t>(load_be_bytes(first.data() + at + 8, 4));
      h.bitmap_directory_size = load_be_bytes(first.data() + at + 16, 8);
      h.bitmap_directory_offset = load_be_bytes(first.data() + at + 24, 8);
    }
    if (type == kDataFileExtension) h.data_file.assign(first.data() + at + 8, length);
    // The stored length leaves out the padding: a 5-byte value takes 8 + 8 = 16 bytes.
    at += 8 + (length + 7) / 8 * 8;
  }
  if ((incompatible & kExternalDataFile) == 0) {
    h.data_file.clear();  // a name nothing uses
  } else {
    if (h.data_file.empty()) {
      unsupported(
          "the qcow2 image keeps its data in a file of its own but does not name it; QEMU opens "
          "it only with the file given by hand: convert it with qemu-img convert first");
    }
    // Its clusters are counted nowhere: a snapshot could not share them.
    if (h.nb_snapshots != 0) {
      unsupported(
          "the qcow2 image keeps its data in a file of its own and has internal snapshots, which "
          "QEMU never makes; make a plain copy with qemu-img convert -O qcow2");
    }
    // Kept only beside a data file; for other images the autoclear bit alone does not set it.
    h.raw_data_file = (h.autoclear_features & kQcow2RawDataFile) != 0;
  }
  return h;
}

// Looks at the magic alone, so a version that read_qcow2_header refuses still probes as qcow2 and
// gets that function's more exact message.
bool probe_qcow2(std::span<const char> head) {
  return starts_with_magic(head, "QFI\xfb");
}

}  // namespace bootduet::disk::container
