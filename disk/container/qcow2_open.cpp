/*
 * Opens a qcow2 image by recursion: open_chain reads a header, has open_backing open the file
 * beneath, which comes back through open_chain if it is qcow2 too, then opens any external data
 * file and joins them all in a Qcow2Device. One set of file identities is shared by the whole
 * descent. It must hold the backing files before a data file is checked against it, so backing
 * files are opened first.
 */
#include "disk/container/qcow2_open.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "disk/container/container_errors.h"
#include "disk/container/qcow2_device.h"
#include "disk/container/qcow2_header.h"
#include "errors/run_time_error.h"
#include "host/claims.h"

namespace bootduet::disk::container {

namespace {

// The image itself has depth 0 and its first backing file depth 1, so the 16th backing file still
// opens and the 17th is refused. This is also what ends a chain that loops back on itself.
constexpr int kMostBackingDepth = 16;

// The files of a chain, by device and inode: a data file must be none of them.
using FileIds = std::set<std::pair<dev_t, ino_t>>;

std::unique_ptr<BlockDevice> open_chain(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, int depth, std::span<const char> head,
                                        FileIds& chain);

std::unique_ptr<BlockDevice> open_backing(const Qcow2Header& header, const FileOpener& beside,
                                          bool writable, int depth, FileIds& chain) {
  if (depth > kMostBackingDepth) {
    unsupported("a chain of more than " + std::to_string(kMostBackingDepth) +
                " backing files (or a loop); make a single image with: qemu-img convert -O "
                "qcow2 IMAGE COPY.qcow2");
  }
  FileOpener::Opened opened;
  try {
    opened = beside.open_parent(header.backing_file);
  } catch (const RunTimeError& error) {
    // The image cannot be read without it.
    unsupported("its backing file \"" + header.backing_file + "\" cannot be opened (" +
                std::string(error.message()) +
                "); put it back beside the image, or see the chain it needs with: qemu-img "
                "info --backing-chain IMAGE");
  }
  // Recorded before the descent, so that data files named further down the chain are compared with
  // this file as well.
  chain.emplace(opened.status.st_dev, opened.status.st_ino);
  if (writable && opened.fd >= 0) {
    // A backing file a save reads must not change under it.
    host::refuse_if_written_elsewhere(opened.fd);
    host::claim_for_reading(opened.fd);
  }
  // A file shorter than four bytes leaves this zeroed, which is not qcow2's magic number, so it
  // counts as raw unless the header names another format.
  std::array<char, 4> magic{};
  if (opened.file->size() >= magic.size()) opened.file->read(0, magic);
  const bool qcow2 = probe_qcow2(magic);
  const std::string& format = header.backing_format;
  // The format the image states wins over the file's content: a file said to be raw stays raw even
  // if it starts with the magic number. The content decides only when no format is given.
  if (format == "qcow2" || (format.empty() && qcow2)) {
    if (!qcow2) {
      unsupported("its backing file \"" + header.backing_file +
                  "\" is said to be qcow2 but is not; check the chain with: qemu-img info "
                  "--backing-chain IMAGE");
    }
    // The backing file's own opener goes along, so names in its header are resolved from its
    // directory and not from that of the image above. The depth was already raised by the caller.
    return open_chain(std::move(opened.file), *opened.beside, writable, depth, {}, chain);
  }
  if (format != "raw" && !format.empty()) {
    unsupported("its backing file \"" + header.backing_file + "\" is of format " + format +
                ", which this program does not read behind a qcow2 image; make a single image "
                "with: qemu-img convert -O qcow2 IMAGE COPY.qcow2");
  }
  return std::move(opened.file);
}

// The file the image keeps its data clusters in: a part of the image, written with it, so it
// must lie beneath the image's folder (FileOpener::open_part), and be neither the image itself
// nor a file the image reads from.
std::unique_ptr<BlockDevice> open_data_file(const Qcow2Header& header, const BlockDevice& image,
                                            const FileOpener& beside, bool writable,
                                            const FileIds& chain) {
  const std::string& name = header.data_file;
  FileOpener::Opened opened;
  try {
    opened = beside.open_part(name, writable);
  } catch (RunTimeError& e) {
    // Either way the error goes on with its own number; only a missing reason is filled in, so a
    // more exact one set earlier is kept.
    if (e.number() == err::kDiskMediaError) {
      e.set_reason_if_unset(
          "the qcow2 image's data file \"" + name +
          "\" lies outside the image's folder or is reached through a link; "
          "move it into the image's folder and name it there with qemu-img amend -o "
          "data_file=NAME");
    } else {
      e.set_reason_if_unset("the qcow2 image's data file \"" + name +
                            "\" cannot be opened beside the image: " + std::string(e.message()));
    }
    throw;
  }
  bool same = chain.contains({opened.status.st_dev, opened.status.st_ino});
  // The set holds backing files only, so the image at the top of the chain has to be compared
  // here, through its descriptor.
  if (const auto* fd_image = dynamic_cast<const FdDevice*>(&image)) {
    struct stat st {};
    same = same || (::fstat(fd_image->fd(), &st) == 0 && st.st_dev == opened.status.st_dev &&
                    st.st_ino == opened.status.st_ino);
  }
  if (same) {
    unsupported("the qcow2 image's data file \"" + name +
                "\" is the image itself or a file it reads from; it cannot be opened");
  }
  return std::move(opened.file);
}

std::unique_ptr<BlockDevice> open_chain(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, int depth, std::span<const char> head,
                                        FileIds& chain) {
  const Qcow2Header header = read_qcow2_header(*file, head);
  std::unique_ptr<BlockDevice> backing;
  if (!header.backing_file.empty())
    backing = open_backing(header, beside, writable, depth + 1, chain);
  std::unique_ptr<BlockDevice> data_file;
  // A backing file's data file is only read.
  if (!header.data_file.empty()) {
    // Depth 0 is the image being opened, the only one whose data file may be opened for writing.
    // Further down, `writable` still makes open_backing claim the files.
    data_file = open_data_file(header, *file, beside, writable && depth == 0, chain);
  }
  return std::make_unique<Qcow2Device>(std::move(file), header, std::move(backing),
                                       std::move(data_file));
}

}  // namespace

std::unique_ptr<BlockDevice> open_qcow2(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, std::span<const char> head) {
  FileIds chain;
  return open_chain(std::move(file), beside, writable, 0, head, chain);
}

}  // namespace bootduet::disk::container
