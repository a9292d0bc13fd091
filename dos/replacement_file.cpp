#include "dos/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dos/dos_path.h"
#include "dos/errno_errors.h"
#include "dos/signals.h"
#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 100;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void raise_for_errno(int errno_value, const std::string& path) {
  throw RunTimeError(run_time_error_for_errno(errno_value, parent_directory_exists(path)));
}

// The file a path finally names once symbolic links are followed; it may not exist yet.
std::string follow_links(FileSystem& fs, std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (fs.lstat(path, &st) != 0) {
      if (errno == ENOENT) return path;
      raise_for_errno(errno, path);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string link = fs.readlink(path);
    if (link.empty()) raise_for_errno(errno, path);
    path = link.front() == '/' ? link : directory_of(path) + "/" + link;
  }
  raise_for_errno(ELOOP, path);
}

// A valid 8.3 name, so the temporary file works on FAT without long names too.
std::string temp_name(int attempt) {
  const unsigned value =
      (static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt) * 40503u) &
      0xFFFFFFu;
  char name[16];
  std::snprintf(name, sizeof name, "BD%06X.TMP", value);
  return name;
}

}  // namespace

ReplacementFile::ReplacementFile(FileSystem& fs, const std::string& host_path) : fs_(fs) {
  target_ = follow_links(fs_, host_path);
  struct stat st {};
  if (fs_.stat(target_, &st) == 0) {
    // DOS's read-only attribute is the lack of every write bit, and it binds root too.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) {
      throw RunTimeError(err::kPathFileAccessError);
    }
    // Replacing a file we may not write would go around its permissions.
    if (fs_.access_for_writing(target_) != 0) raise_for_errno(errno, target_);
    old_ = st;
  } else if (errno != ENOENT) {
    raise_for_errno(errno, target_);
  }

  if (create_temp_file()) return;
  const int create_errno = errno;
  if (!old_) raise_for_errno(create_errno, target_);
  // No new file can be made here, but the old one is writable: write it in place at the commit.
  fd_ = fs_.open(target_, O_WRONLY | O_NOCTTY | O_NONBLOCK, 0);
  if (fd_ < 0) raise_for_errno(errno, target_);
}

bool ReplacementFile::create_temp_file() {
  const std::string directory = directory_of(target_);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string path = directory + "/" + temp_name(attempt);
    const SignalBlock block;
    // Private until the commit gives it the old file's mode; a new file gets 0666 less the umask.
    const mode_t mode = old_ ? 0600 : 0666;
    const int fd = fs_.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = std::move(path);
      mark_pending_temp_file(temp_path_);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

ReplacementFile::~ReplacementFile() {
  abandon();
}

void ReplacementFile::fail(int errno_value) {
  abandon();
  throw RunTimeError(run_time_error_for_errno(errno_value, true));
}

void ReplacementFile::write(std::string_view bytes) {
  if (fd_ < 0) throw RunTimeError(err::kBadFileNameOrNumber);
  pending_.append(bytes);
  if (!temp_path_.empty() && pending_.size() >= kFlushSize) flush_pending();
}

void ReplacementFile::flush_pending() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = fs_.write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) fail(errno);
    if (n == 0) fail(ENOSPC);  // no progress: the medium takes no more
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void ReplacementFile::commit() {
  if (fd_ < 0) throw RunTimeError(err::kBadFileNameOrNumber);
  if (temp_path_.empty()) {
    // In place: the old content goes only now, and no tail of it stays.
    const auto size = static_cast<off_t>(pending_.size());
    flush_pending();
    if (fs_.ftruncate(fd_, size) != 0) fail(errno);
  } else {
    flush_pending();
    if (old_) {
      // Keeping owner and mode is best effort: a FAT mount refuses both, and that is fine.
      fs_.fchown(fd_, old_->st_uid, old_->st_gid);
      fs_.fchmod(fd_, old_->st_mode & 07777);
    }
  }
  if (fs_.fsync(fd_) != 0 && errno != EINVAL) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (fs_.close(fd) != 0 && errno != EINTR) {
    const int close_errno = errno;
    abandon();
    throw RunTimeError(run_time_error_for_errno(close_errno, true));
  }
  if (temp_path_.empty()) return;

  {
    const SignalBlock block;
    if (fs_.rename(temp_path_, target_) != 0) {
      const int rename_errno = errno;
      abandon();
      throw RunTimeError(run_time_error_for_errno(rename_errno, true));
    }
    temp_path_.clear();
    clear_pending_temp_file();
  }
  // The rename itself must reach the disk too.
  const int dir = fs_.open(directory_of(target_), O_RDONLY | O_DIRECTORY, 0);
  if (dir >= 0) {
    const bool synced = fs_.fsync(dir) == 0 || errno == EINVAL;
    const int sync_errno = errno;
    fs_.close(dir);
    if (!synced) throw RunTimeError(run_time_error_for_errno(sync_errno, true));
  }
}

void ReplacementFile::abandon() noexcept {
  const SignalBlock block;
  if (fd_ >= 0) {
    fs_.close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    fs_.unlink(temp_path_);
    temp_path_.clear();
    clear_pending_temp_file();
  }
  pending_.clear();
}

}  // namespace bootduet::dos
