// Opening the files a disk image names (a differencing VHD's parent, a qcow2 backing file, a VMDK
// extent): by the name the image gives, relative to the directory of the image that names it.
#pragma once

#include <memory>
#include <string>

#include "dos/container/block_device.h"

namespace bootduet::dos::container {

class FileOpener {
 public:
  virtual ~FileOpener() = default;

  struct Opened {
    std::unique_ptr<FdDevice> file;
    // Opens what the opened file names in turn, relative to its own directory.
    std::unique_ptr<FileOpener> beside;
  };
  // A regular file, read-only unless `writable`; a missing or unusable file raises the run-time
  // error its errno maps to, anything but a regular file 75.
  virtual Opened open(const std::string& name, bool writable) const = 0;
};

// Names relative to a directory descriptor; an absolute name is used as it stands.
class DirectoryOpener final : public FileOpener {
 public:
  // Owns `dir_fd`.
  explicit DirectoryOpener(int dir_fd) : dir_fd_(dir_fd), owned_(true) {}
  // Borrows `dir_fd`, which stays the caller's and must outlive the opener.
  static DirectoryOpener borrowing(int dir_fd) { return DirectoryOpener(dir_fd, false); }
  ~DirectoryOpener() override;
  DirectoryOpener(const DirectoryOpener&) = delete;
  DirectoryOpener& operator=(const DirectoryOpener&) = delete;

  Opened open(const std::string& name, bool writable) const override;

 private:
  DirectoryOpener(int dir_fd, bool owned) : dir_fd_(dir_fd), owned_(owned) {}
  int dir_fd_;
  bool owned_;
};

}  // namespace bootduet::dos::container
