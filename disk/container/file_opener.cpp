#include "disk/container/file_opener.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "disk/container/container_errors.h"
#include "errors/run_time_error.h"
#include "host/claims.h"
#include "host/errno_errors.h"
#include "host/retrying.h"

namespace bootduet::disk::container {

namespace {

[[noreturn]] void raise_errno(int errno_value) {
  throw RunTimeError(host::run_time_error_for_errno(errno_value, host::FailedOn::kNameInDirectory));
}

std::string directory_of(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The groups `rights` has: its owner's own and supplementary ones, or its group alone for an
// owner the password database does not know.
std::vector<gid_t> groups_of(const ReadingRights& rights) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(rights.uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {rights.gid};
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, rights.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, rights.gid, groups.data(), &count) < 0) return {rights.gid};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// While it lives, files are opened with `rights`: the file-system user and group and the groups
// of the image's owner. The process's own identity is untouched, and everything is given back
// when it ends, also when the open threw.
class OpeningAs {
 public:
  explicit OpeningAs(const std::optional<ReadingRights>& rights) {
    if (!rights) return;
    const int saved = ::getgroups(0, nullptr);
    if (saved < 0) raise_errno(errno);
    saved_groups_.resize(static_cast<std::size_t>(saved));
    if (::getgroups(saved, saved_groups_.data()) < 0) raise_errno(errno);
    const std::vector<gid_t> groups = groups_of(*rights);
    if (::setgroups(groups.size(), groups.data()) != 0) raise_errno(errno);
    active_ = true;
    ::setfsgid(rights->gid);
    ::setfsuid(rights->uid);
    // setfsuid reports nothing but the old value: asking again tells whether it took.
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != rights->uid ||
        static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != rights->gid) {
      // A constructor that throws gets no destructor: give everything back here.
      give_back();
      throw RunTimeError(err::kPermissionDenied);
    }
  }
  ~OpeningAs() { give_back(); }
  OpeningAs(const OpeningAs&) = delete;
  OpeningAs& operator=(const OpeningAs&) = delete;

 private:
  // The user first: with it back come the rights to set the group and the groups.
  void give_back() {
    if (!active_) return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    ::setgroups(saved_groups_.size(), saved_groups_.data());
    active_ = false;
  }

  bool active_ = false;
  std::vector<gid_t> saved_groups_;
};

// `fd` as an opened regular file, or 75; closes it on any failure.
FileOpener::Opened regular_file(int fd) {
  FileOpener::Opened opened;
  try {
    if (::fstat(fd, &opened.status) != 0) raise_errno(errno);
    if (!S_ISREG(opened.status.st_mode)) throw RunTimeError(err::kPathFileAccessError);
  } catch (...) {
    ::close(fd);
    throw;
  }
  opened.fd = fd;
  opened.file = std::make_unique<FdDevice>(fd, static_cast<std::uint64_t>(opened.status.st_size));
  return opened;
}

// Whether `name` stays in its directory without the kernel's help: a plain name, no "." or "..".
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens `name` beneath `dir_fd` without "..", an absolute name or any link on the way; a kernel
// without openat2 (before 5.6) takes only a plain name in the directory itself.
int open_beneath(int dir_fd, const std::string& name, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = host::retrying([&] {
    return static_cast<int>(::syscall(SYS_openat2, dir_fd, name.c_str(), &how, sizeof how));
  });
  if (fd >= 0 || errno != ENOSYS) return fd;
  if (!is_plain_name(name)) {
    errno = EXDEV;
    return -1;
  }
  return host::retrying([&] { return ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW); });
}

}  // namespace

std::optional<ReadingRights> reading_rights_for(const struct stat& image) {
  if (::geteuid() != 0 || image.st_uid == 0) return std::nullopt;
  return ReadingRights{image.st_uid, image.st_gid};
}

DirectoryOpener::~DirectoryOpener() {
  if (owned_) ::close(dir_fd_);
}

FileOpener::Opened DirectoryOpener::open_parent(const std::string& name) const {
  if (name.empty()) throw RunTimeError(err::kFileNotFound);
  // Without blocking, so that a FIFO named by an image cannot hang the load; judged by what was
  // opened.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  int dir = -1;
  {
    const OpeningAs as(rights_);
    fd = host::retrying([&] { return ::openat(dir_fd_, name.c_str(), kFlags); });
    if (fd < 0) raise_errno(errno);
    dir = host::retrying([&] {
      return ::openat(dir_fd_, directory_of(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    });
    if (dir < 0) {
      const int error = errno;
      ::close(fd);
      raise_errno(error);
    }
  }
  // What the parent names is found from its directory, with the same rights.
  auto beside = std::make_unique<DirectoryOpener>(dir, rights_, claim_);
  Opened opened = regular_file(fd);
  opened.beside = std::move(beside);
  return opened;
}

FileOpener::Opened DirectoryOpener::open_part(const std::string& name, bool writable) const {
  if (name.empty()) throw RunTimeError(err::kFileNotFound);
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open_beneath(dir_fd_, name, kFlags);
  if (fd < 0) {
    // A name that leaves the directory, or a link on its way: not a part of this image.
    if (errno == EXDEV || errno == ELOOP) unsupported();
    raise_errno(errno);
  }
  if (writable) {
    // Judged before it is opened for writing: no write permission bit is DOS's read-only
    // attribute, for root too, as on the image; then nobody else may have it open for writing.
    // The opening for writing is of the very file judged.
    const Opened judged = regular_file(fd);
    if ((judged.status.st_mode & 0222) == 0) throw RunTimeError(err::kPathFileAccessError);
    fd = host::open_again_for_writing(judged.fd, O_NONBLOCK);
  }
  Opened opened = regular_file(fd);
  if (writable) {
    if (claim_) claim_(opened.fd, opened.status);
  } else {
    host::refuse_if_held_exclusively(opened.fd);  // the save would be refused: so is the load
  }
  return opened;
}

std::vector<std::string> DirectoryOpener::names_in(const std::string& directory) const {
  int fd = -1;
  {
    const OpeningAs as(rights_);
    fd = host::retrying(
        [&] { return ::openat(dir_fd_, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  }
  if (fd < 0) return {};
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return {};
  }
  std::vector<std::string> names;
  while (names.size() < kMostNamesListed) {
    const struct dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace bootduet::disk::container
