#include "dos/replacement_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "dos/file_locks.h"
#include "errors/run_time_error.h"
#include "host/errno_errors.h"
#include "host/signals.h"
#include "host/write_all.h"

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
  throw RunTimeError(host::run_time_error_for_errno(errno_value, host::FailedOn::kNameInDirectory));
}

void refuse_pseudo_file_system(FileSystem& fs, int fd) {
  struct statfs st {};
  if (fs.fstatfs(fd, &st) != 0) raise(errno);
  for (const long magic : kPseudoFileSystems) {
    if (static_cast<long>(st.f_type) == magic) throw RunTimeError(err::kPathFileAccessError);
  }
}

// In an append-only directory (chattr +a) a file made there can be neither removed nor renamed:
// the new file could not replace the old one and a copy of the old content would stay for
// good. So nothing is made there, and the file is not written in place without its copy either.
// A directory we cannot open to ask, or a file system without the flags, has no such rule.
void refuse_append_only_directory(FileSystem& fs, int directory) {
  const int fd = fs.open_at(directory, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
  if (fd < 0) return;
  const Descriptor dir(fs, fd);
  unsigned flags = 0;
  if (fs.inode_flags(dir.get(), &flags) == 0 && (flags & FS_APPEND_FL) != 0) {
    throw RunTimeError(err::kPathFileAccessError);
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
  return host::write_all(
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
  refuse_append_only_directory(fs_, directory_.get());
  bool metadata_read = true;
  if (place.exists) {
    // DOS's read-only attribute is the lack of every write bit, and it binds root too.
    if (!S_ISREG(place.file.st_mode) || (place.file.st_mode & 0222) == 0) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    // Replacing a file we may not write would go around its permissions.
    if (fs_.access_at(directory_.get(), name_, W_OK) != 0) raise(errno);
    // Read access too: its extended attributes, and its copy when written in place, need it.
    // Write access where it is given, for the write lock that other programs see.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    old_fd_ = Descriptor(fs_, fs_.open_at(directory_.get(), name_, O_RDWR | kFlags, 0));
    if (!old_fd_.valid() && errno != ELOOP) {
      old_fd_ = Descriptor(fs_, fs_.open_at(directory_.get(), name_, O_RDONLY | kFlags, 0));
    }
    if (!old_fd_.valid()) raise(errno == ELOOP ? EACCES : errno);
    struct stat st {};
    if (fs_.fstat(old_fd_.get(), &st) != 0) raise(errno);
    if (!S_ISREG(st.st_mode)) throw RunTimeError(err::kPathFileAccessError);
    refuse_pseudo_file_system(fs_, old_fd_.get());  // a kernel file bound over the name
    old_ = st;
    // Before anything is made or written: a file another program has locked is in use.
    lock_against_other_programs(fs_, old_fd_.get());
    metadata_read = read_metadata(fs_, old_fd_.get(), st, &metadata_);
  }

  // Other hard links would be split by a rename. Only for the very file the load read, though:
  // a file linked in its place since then gets no writes through the link.
  const bool linked =
      old_ && old_->st_nlink > 1 && (loaded == nullptr || same_file(*loaded, *old_));
  // Attributes we cannot read, or may not even see, would not reach a new file.
  const bool hidden = old_ && (!metadata_read || may_hold_hidden_attributes(fs_, old_fd_.get()));
  if (!linked && !hidden && try_new_file()) return;
  if (!old_) throw RunTimeError(host::run_time_error_for_create(errno));  // the creation's errno
  prepare_in_place();
}

// Makes the new file beside the target and gives it the old one's metadata. False with errno
// when no new file can be made, and when it would not carry everything (then it is removed).
bool ReplacementFile::try_new_file() {
  for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
    std::string name = side_name(attempt, "TMP");
    {
      const host::SignalBlock block;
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
    if (!old_ || give_metadata(fs_, side_fd_.get(), metadata_)) return true;
    remove_side_file();
    errno = EPERM;
    return false;
  }
  errno = EEXIST;
  return false;
}

// Writing in place: the target opened for writing, and a file for the copy of its old content,
// which gets its .OLD name only once the copy is whole on disk.
void ReplacementFile::prepare_in_place() {
  in_place_ = true;
  out_fd_ = Descriptor(
      fs_, fs_.open_at(directory_.get(), name_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
  if (!out_fd_.valid()) raise(errno == ELOOP ? EACCES : errno);
  struct stat st {};
  if (fs_.fstat(out_fd_.get(), &st) != 0) raise(errno);
  if (!same_file(st, *old_)) throw RunTimeError(err::kPathFileAccessError);  // swapped meanwhile

  for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
    std::string name = side_name(attempt, "TMP");
    const host::SignalBlock block;
    const int fd = fs_.open_at(directory_.get(), name,
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw RunTimeError(host::run_time_error_for_create(errno));
    }
    adopt_side_file(fd, std::move(name));
    // Whoever may read the file may read its copy; best effort, the copy is ours either way.
    fs_.fchown(fd, old_->st_uid, old_->st_gid);
    fs_.fchmod(fd, old_->st_mode & 0666);
    return;
  }
  throw RunTimeError(host::run_time_error_for_create(EEXIST));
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
  if (old_ && !give_metadata_cleared_by_write(fs_, side_fd_.get(), metadata_)) fail(errno);
  if (fs_.fsync(side_fd_.get()) != 0) fail(errno);
  if (side_fd_.reset() != 0 && errno != EINTR) fail(errno);
  {
    const host::SignalBlock block;
    if (fs_.rename_at(directory_.get(), side_name_, name_) != 0) {
      const int error = errno;
      // A name we may write but not rename over (a sticky directory, a file mounted there):
      // the old file itself is writable, so write it in place.
      const bool in_place_allowed =
          old_ && (error == EBUSY || error == EPERM || error == EACCES || error == EXDEV);
      remove_side_file();
      if (!in_place_allowed) fail(error);
      rename_refused_ = true;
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
    host::clear_pending_temp_file();
  }
  sync_directory();  // the rename itself must reach the disk too
}

void ReplacementFile::commit_in_place() {
  const auto size = static_cast<off_t>(content_.size());
  // Nothing is written until the new content is sure to fit the file-size limit.
  if (exceeds_file_size_limit(size)) fail(EFBIG);
  // The limit is for what the save writes as the file; where it stops only the copy of the old
  // content, the new file replaces the old one instead, which needs no copy.
  if (exceeds_file_size_limit(old_->st_size) && !rename_refused_) {
    commit_new_file_instead();
    return;
  }

  const host::SignalBlock block;  // an orderly end waits until the file is whole again
  if (!copy_content(fs_, old_fd_.get(), side_fd_.get())) fail(errno);
  if (fs_.fsync(side_fd_.get()) != 0) fail(errno);
  name_copy();
  sync_directory();
  // The space, so the disk cannot fill up halfway. Reserving it stamps the file as changed:
  // a failure gives it its times back. A file system that cannot reserve still has the copy.
  if (size > 0 && fs_.fallocate(out_fd_.get(), 0, size) != 0 && errno != EOPNOTSUPP) {
    const int error = errno;
    restore_times();
    fail(error);
  }

  const bool written = fs_.seek(out_fd_.get(), 0, SEEK_SET) == 0 &&
                       write_all(fs_, out_fd_.get(), content_) &&
                       fs_.ftruncate(out_fd_.get(), size) == 0;
  // What the write cleared, given back where we may (the owner, or root for a capability);
  // for anyone else the kernel's rule stands: a file others write loses its privileges.
  if (written) give_metadata_cleared_by_write(fs_, out_fd_.get(), metadata_);
  const bool flushed = written && fs_.fsync(out_fd_.get()) == 0;
  if (!flushed) {
    const int error = errno;
    if (!put_old_content_back()) side_name_.clear();  // keep the copy: it is all that is left
    fail(error);
  }
  if (out_fd_.reset() != 0 && errno != EINTR) fail(errno);
  remove_side_file();  // the new content is on disk: the copy has done its job
}

// The copy, whole and flushed, gets the name that says so. It never takes the name of a file
// already there (a copy an earlier save left, say). From here on it is the old content's safe
// place: no signal's clean-up removes it.
void ReplacementFile::name_copy() {
  for (int attempt = 0; attempt < kSideNameAttempts; ++attempt) {
    std::string name = side_name(attempt, "OLD");
    int result = fs_.rename_at_no_replace(directory_.get(), side_name_, name);
    if (result != 0 && errno == EINVAL) {
      // A file system that cannot rename without replacing: look first.
      const int fd = fs_.open_at(directory_.get(), name, O_PATH | O_NOFOLLOW, 0);
      if (fd >= 0) {
        fs_.close(fd);
        continue;
      }
      if (errno != ENOENT) fail(errno);
      result = fs_.rename_at(directory_.get(), side_name_, name);
    }
    if (result == 0) {
      side_name_ = std::move(name);
      host::clear_pending_temp_file();
      return;
    }
    if (errno != EEXIST) fail(errno);
  }
  fail(EEXIST);
}

// The new-file way after all, for a copy that the file-size limit stops. Other hard links then
// keep the old content, as a rename always leaves them. Where no new file can take the old
// one's place, the limit stands.
void ReplacementFile::commit_new_file_instead() {
  remove_side_file();
  out_fd_.reset();
  in_place_ = false;
  if (!try_new_file()) fail(EFBIG);
  commit_new_file();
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
  // A signal that ends the run removes it through the directory we walked to, wherever that is
  // by then.
  host::mark_pending_temp_file(directory_.get(), side_name_);
}

void ReplacementFile::remove_side_file() noexcept {
  const host::SignalBlock block;
  side_fd_.reset();
  if (!side_name_.empty()) {
    fs_.unlink_at(directory_.get(), side_name_);
    side_name_.clear();
  }
  host::clear_pending_temp_file();
}

void ReplacementFile::abandon() noexcept {
  remove_side_file();
  out_fd_.reset();
  old_fd_.reset();
  content_.clear();
  open_ = false;
}

}  // namespace bootduet::dos
