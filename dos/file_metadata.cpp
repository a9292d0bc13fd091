#include "dos/file_metadata.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bootduet::dos {

namespace {

constexpr const char* kCapability = "security.capability";
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

bool has_effective_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool mode_is(FileSystem& fs, int fd, mode_t mode) {
  struct stat now {};
  return fs.fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode;
}

}  // namespace

const std::string* FileMetadata::capability() const {
  for (const auto& [name, value] : attributes) {
    if (name == kCapability) return &value;
  }
  return nullptr;
}

bool read_metadata(FileSystem& fs, int fd, const struct stat& status, FileMetadata* metadata) {
  metadata->status = status;
  metadata->attributes.clear();
  std::vector<std::string> names;
  if (fs.list_xattrs(fd, &names) != 0) return false;
  for (std::string& name : names) {
    std::string value;
    if (fs.get_xattr(fd, name, &value) != 0) return false;
    metadata->attributes.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool may_hold_hidden_attributes(FileSystem& fs, int fd) {
  if (has_effective_capability(CAP_SYS_ADMIN)) return false;
  // No user.* attributes at all (a FAT mount, say): nor trusted.* ones.
  std::string value;
  return !(fs.get_xattr(fd, "user.bootduet.probe", &value) != 0 &&
           (errno == ENOTSUP || errno == EOPNOTSUPP));
}

bool give_metadata(FileSystem& fs, int fd, const FileMetadata& metadata) {
  const struct stat& old = metadata.status;
  struct stat now {};
  if (fs.fstat(fd, &now) != 0) return false;
  // Owner first: changing it clears the set-ID bits and the capability, given after it.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fs.fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  std::vector<std::string> names;
  if (fs.list_xattrs(fd, &names) != 0) return false;
  for (const std::string& name : names) {
    const bool old_has = std::any_of(metadata.attributes.begin(), metadata.attributes.end(),
                                     [&](const auto& a) { return a.first == name; });
    if (!old_has && fs.remove_xattr(fd, name) != 0) return false;
  }
  for (const auto& [name, value] : metadata.attributes) {
    if (fs.set_xattr(fd, name, value) != 0) return false;
  }
  // The mode after the ACL, which sets the group bits from its mask. A FAT mount refuses
  // chmod, and every file there has the mount's mode anyway; a set-group-ID bit the kernel
  // quietly refuses (a group the saver is not in) counts as not carried.
  const mode_t mode = old.st_mode & 07777;
  fs.fchmod(fd, mode);
  if (!mode_is(fs, fd, mode)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool give_metadata_cleared_by_write(FileSystem& fs, int fd, const FileMetadata& metadata) {
  const mode_t mode = metadata.status.st_mode & 07777;
  if ((mode & kSetIdBits) != 0 && !mode_is(fs, fd, mode)) {
    if (fs.fchmod(fd, mode) != 0) return false;
    if (!mode_is(fs, fd, mode)) {
      errno = EPERM;
      return false;
    }
  }
  if (const std::string* capability = metadata.capability()) {
    if (fs.set_xattr(fd, kCapability, *capability) != 0) return false;
  }
  return true;
}

}  // namespace bootduet::dos
