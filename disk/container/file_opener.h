// Opening the files a disk image names (a differencing VHD's parent, a qcow2 backing file, a VMDK
// extent), relative to the directory of the image that names it. A name is outside input: a part
// of the image that will be written must lie beneath that directory, and a file only read is
// read with no more rights than the image's owner has.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/container/block_device.h"

namespace bootduet::disk::container {

class FileOpener {
 public:
  virtual ~FileOpener() = default;

  struct Opened {
    std::unique_ptr<BlockDevice> file;
    // The opened file's status: its device and inode tell one file from another.
    struct stat status {};
    // The file's descriptor, still owned by `file`, for the locks a format takes; -1 for a file
    // that is not a host file.
    int fd = -1;
    // Opens what the opened file names in turn, relative to its own directory; null for a part.
    std::unique_ptr<FileOpener> beside;
  };

  // A file the image only reads from, a parent or a backing file, named as its format allows
  // (an absolute name, "..", a link). A missing or unusable file raises the run-time error its
  // errno maps to, anything but a regular file 75.
  virtual Opened open_parent(const std::string& name) const = 0;

  // A part of the image itself, a VMDK extent: written whenever the image is, so it must lie in
  // the naming file's directory or below it, reached without "..", an absolute name or a link;
  // else 72. `writable` opens it for a save, which gets every check the image gets: a file
  // without write permission bits is 75 (for root too), one in use by the host or another
  // program 70.
  virtual Opened open_part(const std::string& name, bool writable) const = 0;

  // The names in `directory` ("." for the naming file's own, ".." for the one above), for a
  // format that finds a file by what is in it (a VDI's parent by its UUID); at most
  // kMostNamesListed of them, in no order. A directory that cannot be read has none, as has an
  // opener that knows no directories.
  static constexpr std::size_t kMostNamesListed = 4096;
  virtual std::vector<std::string> names_in(const std::string& /*directory*/) const { return {}; }
};

// Who a file only read is opened as: the image's owner, when the program runs as root on a file
// someone else owns, so that root never copies into a user's image what that user could not read.
struct ReadingRights {
  uid_t uid = 0;
  gid_t gid = 0;
};
// The rights to read the files the image whose status is `image` names; none when the program's
// own are no more than its owner's.
std::optional<ReadingRights> reading_rights_for(const struct stat& image);

// The checks a writable part gets beyond its open, from the layer that knows the host's uses of a
// file (mounts, loop devices, locks); takes `fd`, open for reading and writing, with status `st`.
using WriteClaim = std::function<void(int fd, const struct stat& st)>;

// Names relative to a directory descriptor.
class DirectoryOpener final : public FileOpener {
 public:
  // Owns `dir_fd`.
  DirectoryOpener(int dir_fd, std::optional<ReadingRights> rights, WriteClaim claim)
      : dir_fd_(dir_fd), owned_(true), rights_(rights), claim_(std::move(claim)) {}
  // Borrows `dir_fd`, which stays the caller's and must outlive the opener.
  static DirectoryOpener borrowing(int dir_fd, std::optional<ReadingRights> rights,
                                   WriteClaim claim) {
    return DirectoryOpener(dir_fd, false, rights, std::move(claim));
  }
  ~DirectoryOpener() override;
  DirectoryOpener(const DirectoryOpener&) = delete;
  DirectoryOpener& operator=(const DirectoryOpener&) = delete;
  DirectoryOpener(DirectoryOpener&& other) noexcept
      : dir_fd_(other.dir_fd_),
        owned_(other.owned_),
        rights_(other.rights_),
        claim_(std::move(other.claim_)) {
    other.owned_ = false;
  }

  Opened open_parent(const std::string& name) const override;
  Opened open_part(const std::string& name, bool writable) const override;
  std::vector<std::string> names_in(const std::string& directory) const override;

 private:
  DirectoryOpener(int dir_fd, bool owned, std::optional<ReadingRights> rights, WriteClaim claim)
      : dir_fd_(dir_fd), owned_(owned), rights_(rights), claim_(std::move(claim)) {}
  int dir_fd_;
  bool owned_;
  std::optional<ReadingRights> rights_;
  WriteClaim claim_;
};

}  // namespace bootduet::disk::container
