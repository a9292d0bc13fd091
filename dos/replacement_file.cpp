#include "dos/replacement_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "dos/common/errno_errors.h"
#include "dos/process/signals.h"
#include "dos/process/write_all.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

constexpr int kSideNameAttempts = 100;
constexpr std::size_t kCopyChunk = 65536;

// File systems whose files are the kernel's, not data: writing one changes the system.
// (devtmpfs shares tmpfs's number; what it holds are devices, refused as no regular files.)
constexpr std::array<long, 22> kPseudoFileSystems = {PROC_SUPER_MAGIC,
                                                     SYSFS_MAGIC,
                                                     CGROUP_SUPER_MAGIC,
                                                     CGROUP2_SUPER_MAGIC,
                                                     DEBUGFS_MAGIC,
                                                     SECURITYFS_MAGIC,
                                                     TRACEFS_MAGIC,
                                                     BPF_FS_MAGIC,
                                                     PSTOREFS_MAGIC,
                                                     EFIVARFS_MAGIC,
                                                     DEVPTS_SUPER_MAGIC,
                                                     SELINUX_MAGIC,
                                                     SMACK_MAGIC,
                                                     NSFS_MAGIC,
                                                     BINFMTFS_MAGIC,
                                                     0x62656570 /* configfs */,
                                                     0x65735543 /* fusectl */,
                                                     ANON_INODE_FS_MAGIC,
                                                     PIPEFS_MAGIC,
                                                     SOCKFS_MAGIC,
                                                     0x19800202 /* mqueue */,
                                                     0x7655821 /* resctrl */};

[[noreturn]] void raise(int errno_value) {
  throw RunTimeError(run_time_error_for_errno(errno_value, true));
}

void refuse_pseudo_file_system(FileSystem& fs, int fd) {
  struct statfs st {};
  if (fs.fstatfs(fd, &st) != 0) raise(errno);
  for (const long magic : kPseudoFileSystems) {
    if (static_cast<long>(st.f_type) == magic) throw RunTimeError(err::kPathFileAccessError);
  }
}

// A valid 8.3 name, so the file beside the target works on FAT without long names too.
std::string side_name(int attempt, const char* extension) {
  const unsigned value =
      (static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt) * 40503u) &
      0xFFFFFFu;
  char name[16];
  std::snprintf(name, sizeof name, "BD%06X.%s", value, extension);
  return name;
}

// Writes all of `bytes` at the descriptor's position; false with errno when it cannot. A file
// that is locked (EAGAIN) is an error to report, not something to wait for.
bool write_all(FileSystem& fs, int fd, std::string_view bytes) {
  return dos::write_all(
      fd, bytes, {.retry_interrupted = true, .wait_for_room = false},
      [&fs](int to, const char* data, std::size_t size) { return fs.write(to, data, size); });
}

// Copies the whole of `from` (from its start) to `to` at its position; false with errno.
bool copy_content(FileSystem& fs, int from, int to) {
  std::vector<char> buffer(kCopyChunk);
  for (off_t offset = 0;;) {
    const ssize_t n = fs.pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(fs, to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return false;
    }
    offset += n;
  }
}

// A save must not be killed by a file-size limit: while it lives, SIGXFSZ is ignored and the
// limit shows as EFBIG, which is "Disk full".
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &previous_);
  }
  ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &previous_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

bool exceeds_file_size_limit(off_t size) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         static_cast<rlim_t>(size) > limit.rlim_cur;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ReplacementFile::ReplacementFile(FileSystem& fs, HostPlace place, const struct stat* loaded)
    : fs_(fs), directory_(std::move(place.directory)), name_(std::move(place.name)) {
  // A constructor that throws runs no destructor: whatever file of ours it made goes here.
  try {
    open(place, loaded);
  } catch (...) {
    abandon();
    throw;
  }
}

void ReplacementFile::open(const HostPlace& place, const struct stat* loaded) {
  refuse_pseudo_file_system(fs_, directory_.get());
  if (place.exists) {
    // DOS's read-only attribute is the lack of every write bit, and it binds root too.
    if (!S_ISREG(place.file.st_mode) || (place.file.st_mode & 0222) == 0) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    // Replacing a file we may not write would go around its permissions.
    if (fs_.access_at(directory_.get(), name_, W_OK) != 0) raise(errno);
    // Read access too: its extended attributes, and its copy when written in place, need it.
    old_fd_ = Descriptor(fs_, fs_.open_at(directory_.get(), name_,
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (!old_fd_.valid()) raise(errno == ELOOP ? EACCES : errno);
    struct stat st {};
    if (fs_.fstat(old_fd_.get(), &st) != 0) raise(errno);
    if (!S_ISREG(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
    refuse_pseudo_file_system(fs_, old_fd_.get());  // a kernel file bound over the name
    old_ = st;
  }

  // Other hard links would be split by a rename. Only for the very file the load read, though:
  // a file linked in its place since then gets no writes through the link.
  const bool linked =
      old_ && old_->st_nlink > 1 && (loaded == nullptr || same_file(*loaded, *old_));
  if (!linked && try_new_file()) return;
  if (!old_) throw RunTimeError(run_time_error_for_create(errno));  // the creation's errno
  prepare_in_place();
}

// Makes the new file beside the target and gives it the old one's metadata. False with errno
// when no new file can be made, and when it would not carry everything (then it is removed).
bool ReplacementFile::try_new_file() {
  for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
    std::string name = side_name(attempt, "TMP");
    {
      const SignalBlock block;
      // Private only until it has the old file's mode; a new file gets 0666 less the umask.
      const int fd =
          fs_.open_at(directory_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                      old_ ? 0600 : 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      adopt_side_file(fd, std::move(name));
    }
    if (!old_ || carry_metadata()) return true;
    remove_side_file();
    errno = EPERM;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool ReplacementFile::carry_metadata() {
  const int fd = side_fd_.get();
  struct stat now {};
  if (fs_.fstat(fd, &now) != 0) return false;
  // Owner first: changing it clears set-id bits, which the mode then sets again.
  if ((now.st_uid != old_->st_uid || now.st_gid != old_->st_gid) &&
      fs_.fchown(fd, old_->st_uid, old_->st_gid) != 0) {
    return false;
  }
  const mode_t mode = old_->st_mode & 07777;
  if (fs_.fchmod(fd, mode) != 0) {
    // A FAT mount refuses chmod, and every file there has the mount's mode anyway.
    if (fs_.fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) return false;
  }
  std::vector<std::string> names;
  if (fs_.list_xattrs(old_fd_.get(), &names) != 0) return false;
  for (const std::string& name : names) {
    std::string value;
    if (fs_.get_xattr(old_fd_.get(), name, &value) != 0) return false;
    if (fs_.set_xattr(fd, name, value) != 0) return false;
  }
  return true;
}

// Writing in place: the target opened for writing, and a file for the copy of its old content.
void ReplacementFile::prepare_in_place() {
  in_place_ = true;
  out_fd_ = Descriptor(
      fs_, fs_.open_at(directory_.get(), name_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
  if (!out_fd_.valid()) raise(errno == ELOOP ? EACCES : errno);
  struct stat st {};
  if (fs_.fstat(out_fd_.get(), &st) != 0) raise(errno);
  if (!same_file(st, *old_)) throw RunTimeError(err::kPathFileAccessError);  // swapped meanwhile

  for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
    std::string name = side_name(attempt, "OLD");
    const SignalBlock block;
    const int fd = fs_.open_at(directory_.get(), name,
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw RunTimeError(run_time_error_for_create(errno));
    }
    adopt_side_file(fd, std::move(name));
    // Whoever may read the file may read its copy; best effort, the copy is ours either way.
    fs_.fchown(fd, old_->st_uid, old_->st_gid);
    fs_.fchmod(fd, old_->st_mode & 0666);
    return;
  }
  throw RunTimeError(run_time_error_for_create(EEXIST));
}

ReplacementFile::~ReplacementFile() {
  abandon();
}

void ReplacementFile::fail(int errno_value) {
  abandon();
  raise(errno_value);
}

void ReplacementFile::write(std::string_view bytes) {
  if (!open_) throw RunTimeError(err::kBadFileNameOrNumber);
  content_.append(bytes);
}

void ReplacementFile::commit() {
  if (!open_) throw RunTimeError(err::kBadFileNameOrNumber);
  const FileSizeSignalIgnored no_file_size_signal;
  if (in_place_) {
    commit_in_place();
  } else {
    commit_new_file();
  }
  open_ = false;
  abandon();
}

void ReplacementFile::commit_new_file() {
  if (!write_all(fs_, side_fd_.get(), content_)) fail(errno);
  if (fs_.fsync(side_fd_.get()) != 0) fail(errno);
  if (side_fd_.reset() != 0 && errno != EINTR) fail(errno);
  {
    const SignalBlock block;
    if (fs_.rename_at(directory_.get(), side_name_, name_) != 0) {
      const int error = errno;
      // A name we may write but not rename over (a sticky directory, a file mounted there):
      // the old file itself is writable, so write it in place.
      const bool in_place_allowed =
          old_ && (error == EBUSY || error == EPERM || error == EACCES || error == EXDEV);
      remove_side_file();
      if (!in_place_allowed) fail(error);
      try {
        prepare_in_place();
      } catch (...) {
        abandon();
        throw;
      }
      commit_in_place();
      return;
    }
    side_name_.clear();
    clear_pending_temp_file();
  }
  sync_directory();  // the rename itself must reach the disk too
}

void ReplacementFile::commit_in_place() {
  const auto size = static_cast<off_t>(content_.size());
  // Nothing is written until the new content is sure to fit the file-size limit.
  if (exceeds_file_size_limit(size)) fail(EFBIG);

  const SignalBlock block;  // an orderly end waits until the file is whole again
  if (!copy_content(fs_, old_fd_.get(), side_fd_.get())) fail(errno);
  if (fs_.fsync(side_fd_.get()) != 0) fail(errno);
  sync_directory();
  // The space, so the disk cannot fill up halfway. Reserving it stamps the file as changed:
  // a failure gives it its times back. A file system that cannot reserve still has the copy.
  if (size > 0 && fs_.fallocate(out_fd_.get(), 0, size) != 0 && errno != EOPNOTSUPP) {
    const int error = errno;
    restore_times();
    fail(error);
  }
  // From here on the copy is the old content's safe place: a crash must leave it.
  clear_pending_temp_file();

  const bool written = fs_.seek(out_fd_.get(), 0, SEEK_SET) == 0 &&
                       write_all(fs_, out_fd_.get(), content_) &&
                       fs_.ftruncate(out_fd_.get(), size) == 0 && fs_.fsync(out_fd_.get()) == 0;
  if (!written) {
    const int error = errno;
    if (!put_old_content_back()) side_name_.clear();  // keep the copy: it is all that is left
    fail(error);
  }
  if (out_fd_.reset() != 0 && errno != EINTR) fail(errno);
  remove_side_file();  // the new content is on disk: the copy has done its job
}

bool ReplacementFile::put_old_content_back() {
  const int fd = out_fd_.get();
  const bool back = fs_.seek(fd, 0, SEEK_SET) == 0 && copy_content(fs_, side_fd_.get(), fd) &&
                    fs_.ftruncate(fd, old_->st_size) == 0;
  if (back) restore_times();
  return back && fs_.fsync(fd) == 0;
}

void ReplacementFile::restore_times() {
  const struct timespec times[2] = {old_->st_atim, old_->st_mtim};
  fs_.set_times(out_fd_.get(), times);  // best effort: the bytes are what counts
}

void ReplacementFile::sync_directory() {
  const int fd = fs_.open_at(directory_.get(), ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) fail(errno);
  Descriptor dir(fs_, fd);
  if (fs_.fsync(dir.get()) != 0) fail(errno);
}

void ReplacementFile::adopt_side_file(int fd, std::string name) {
  side_fd_ = Descriptor(fs_, fd);
  side_name_ = std::move(name);
  // A signal that ends the run removes the file by its path: the directory as the kernel names
  // the descriptor we walked to.
  std::string directory_path;
  if (path_of(fs_, directory_.get(), &directory_path) == 0) {
    mark_pending_temp_file(directory_path + "/" + side_name_);
  }
}

void ReplacementFile::remove_side_file() noexcept {
  const SignalBlock block;
  side_fd_.reset();
  if (!side_name_.empty()) {
    fs_.unlink_at(directory_.get(), side_name_);
    side_name_.clear();
  }
  clear_pending_temp_file();
}

void ReplacementFile::abandon() noexcept {
  remove_side_file();
  out_fd_.reset();
  old_fd_.reset();
  content_.clear();
  open_ = false;
}

}  // namespace bootduet::dos
