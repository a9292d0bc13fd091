#include "disk/container/qcow2_open.h"

#include <array>
#include <cstring>

#include "disk/container/container_errors.h"
#include "disk/container/qcow2_device.h"
#include "disk/container/qcow2_header.h"
#include "errors/run_time_error.h"
#include "host/claims.h"

namespace bootduet::disk::container {

namespace {

constexpr int kMostBackingDepth = 16;

std::unique_ptr<BlockDevice> open_chain(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, int depth, std::span<const char> head);

std::unique_ptr<BlockDevice> open_backing(const Qcow2Header& header, const FileOpener& beside,
                                          bool writable, int depth) {
  if (depth > kMostBackingDepth) unsupported();
  FileOpener::Opened opened;
  try {
    opened = beside.open_parent(header.backing_file);
  } catch (const RunTimeError&) {
    unsupported();  // the image cannot be read without it
  }
  if (writable && opened.fd >= 0) {
    // A backing file a save reads must not change under it.
    host::refuse_if_written_elsewhere(opened.fd);
    host::claim_for_reading(opened.fd);
  }
  std::array<char, 4> magic{};
  if (opened.file->size() >= magic.size()) opened.file->read(0, magic);
  const bool qcow2 = std::memcmp(magic.data(), "QFI\xfb", 4) == 0;
  const std::string& format = header.backing_format;
  if (format == "qcow2" || (format.empty() && qcow2)) {
    if (!qcow2) unsupported();
    return open_chain(std::move(opened.file), *opened.beside, writable, depth, {});
  }
  if (format != "raw" && !format.empty()) unsupported();
  return std::move(opened.file);
}

std::unique_ptr<BlockDevice> open_chain(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, int depth, std::span<const char> head) {
  const Qcow2Header header = read_qcow2_header(*file, head);
  std::unique_ptr<BlockDevice> backing;
  if (!header.backing_file.empty()) backing = open_backing(header, beside, writable, depth + 1);
  return std::make_unique<Qcow2Device>(std::move(file), header, std::move(backing));
}

}  // namespace

std::unique_ptr<BlockDevice> open_qcow2(std::unique_ptr<BlockDevice> file, const FileOpener& beside,
                                        bool writable, std::span<const char> head) {
  return open_chain(std::move(file), beside, writable, 0, head);
}

}  // namespace bootduet::disk::container
