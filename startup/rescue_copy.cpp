/*
 * Keeps unsaved text in a new folder of its own and words the line that tells the user where it
 * went. rescue_root chooses the state directory, keep_rescue creates it and a fresh folder inside
 * it, then writes the three files relative to open descriptors, and rescue_line turns the outcome
 * into text. Failures travel as text in the outcome's `error`; its `folder` is filled in only at
 * the very end, so an empty one means the rescue failed.
 */
#include "startup/rescue_copy.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/write_all.h"

namespace bootduet::startup {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kMostNameTries = 100;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An unset, empty or relative value counts as not given; a relative one would make the place
// depend on the current directory.
bool is_absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

std::string home_from_password_database() {
  // sysconf gives -1 when it has no figure to suggest, hence the fallback size.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null,
  // so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  // pw_dir points into `buffer`; the returned string is a copy made before the buffer goes.
  return found->pw_dir;
}

std::string failure(const std::string& what, int errno_value) {
  return what + ": " + std::strerror(errno_value);
}

// Owns a descriptor and closes it at scope end. A negative one is accepted, so the result of an
// open can be wrapped at once and tested afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Makes each missing directory of `path` in turn, 0700 whatever the umask (one that took the
// owner's bits would leave a folder nothing could be made in); one that exists is left as it is.
bool make_directories(const std::string& path, std::size_t below, std::string& error) {
  // Starts past the leading slash and takes one more component each round. Prefixes no longer than
  // `below` are skipped: with home "/home/u" (7), "/home" and "/home/u" are passed over and
  // "/home/u/.local" is the first one made. With `below` 0 every level is tried.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (prefix.size() > below) {
      // Mended by name, not by opening it: a folder the umask left without bits cannot be
      // opened.
      if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
        if (::fchmodat(AT_FDCWD, prefix.c_str(), kFolderMode, AT_SYMLINK_NOFOLLOW) != 0) {
          error = failure(prefix, errno);
          return false;
        }
      } else if (errno != EEXIST) {
        error = failure(prefix, errno);
        return false;
      }
    }
    if (at == std::string::npos) return true;
  }
}

bool write_file(int folder, const char* name, std::string_view bytes, std::string& error,
                const std::string& folder_path) {
  // O_EXCL makes an existing name an error, so nothing already there is opened or truncated. `fd`
  // outlives the check below, so errno is read before the close can change it.
  const Fd fd(
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  // The umask may have taken bits away; never more than these.
  if (fd.get() < 0 || ::fchmod(fd.get(), kFileMode) != 0 ||
      !host::write_all(fd.get(), bytes, {.retry_interrupted = true}) || ::fsync(fd.get()) != 0) {
    error = failure(folder_path + "/" + name, errno);
    return false;
  }
  return true;
}

}  // namespace

StateEnvironment state_environment() {
  return {variable("XDG_STATE_HOME"), variable("HOME")};
}

StateRoot rescue_root(const StateEnvironment& environment) {
  if (is_absolute(environment.xdg_state_home)) {
    // The empty home tells keep_rescue that there is no directory that must exist beforehand, so
    // any missing level may be made.
    return {{}, *environment.xdg_state_home + "/bootduet"};
  }
  const std::string home =
      is_absolute(environment.home) ? *environment.home : home_from_password_database();
  if (home.empty()) return {};
  return {home, home + "/.local/state/bootduet"};
}

std::string rescue_folder_name(std::time_t when, pid_t pid) {
  struct tm local {};
  // Stays as it is when the time cannot be converted, so the folder still gets a usable name.
  char stamp[32] = "00000000-000000";
  if (::localtime_r(&when, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  }
  return std::string(stamp) + "-" + std::to_string(pid);
}

std::string origin_text(std::string_view drive_argument, std::string_view drive_prefix,
                        std::string_view cause, std::time_t when) {
  struct tm local {};
  char stamp[64] = "unknown";
  if (::localtime_r(&when, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
  }
  std::string text = "BOOTDUET rescue copy: both boxes as File > Save would have written them.\n";
  text += "Drive argument: ";
  text += drive_argument.empty() ? std::string_view("(none)") : drive_argument;
  text += "\nFiles: ";
  text += drive_prefix;
  text += "\\AUTOEXEC.BAT and ";
  text += drive_prefix;
  text += "\\CONFIG.SYS\nKept: ";
  text += stamp;
  text += "\nBecause: ";
  text += cause;
  text += "\n";
  return text;
}

RescueOutcome keep_rescue(const StateRoot& state_root, const std::string& name,
                          const RescueFiles& files) {
  RescueOutcome outcome;
  const std::string& root = state_root.path;
  if (root.empty()) {
    outcome.error = "no home directory is known (set HOME or XDG_STATE_HOME)";
    return outcome;
  }
  struct stat home {};
  // The home itself is never created: if it is missing, the rescue fails here instead of building
  // a tree in its place.
  if (!state_root.home.empty() && ::stat(state_root.home.c_str(), &home) != 0) {
    outcome.error = failure(state_root.home, errno);
    return outcome;
  }
  if (!make_directories(root, state_root.home.size(), outcome.error)) return outcome;
  // What follows works relative to this descriptor, so the folder and its files land in the
  // directory checked here even if its path is renamed meanwhile.
  const Fd state(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (state.get() < 0 || ::fstat(state.get(), &st) != 0) {
    // A symbolic link there is refused: it could lead anywhere, into the DOS tree included.
    outcome.error = failure(root, errno == ELOOP ? ENOTDIR : errno);
    return outcome;
  }
  if (st.st_uid != ::geteuid()) {
    outcome.error = root + ": belongs to another user";
    return outcome;
  }
  // mkdir fails on anything that is there already, so no earlier rescue is ever written over.
  std::string folder_name = name;
  int tries = 1;
  // Tries the plain name, then "-2", "-3" and so on up to "-100"; the hundredth failure raises
  // `tries` to 101 and gives up. Errors other than EEXIST end the loop at once, as another name
  // would not help.
  while (::mkdirat(state.get(), folder_name.c_str(), kFolderMode) != 0) {
    const int error = errno;
    if (error != EEXIST || ++tries > kMostNameTries) {
      outcome.error = failure(root + "/" + folder_name, error);
      return outcome;
    }
    folder_name = name + "-" + std::to_string(tries);
  }
  const std::string folder_path = root + "/" + folder_name;
  // Must come before the folder is opened: the umask may have taken the owner's bits from the mode
  // given to mkdirat.
  if (::fchmodat(state.get(), folder_name.c_str(), kFolderMode, AT_SYMLINK_NOFOLLOW) != 0) {
    outcome.error = failure(folder_path, errno);
    return outcome;
  }
  const Fd folder(
      ::openat(state.get(), folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    outcome.error = failure(folder_path, errno);
    return outcome;
  }
  // Stops at the first file that fails, with `error` naming it; files written before it stay on
  // disk.
  if (!write_file(folder.get(), "AUTOEXEC.BAT", files.autoexec_bat, outcome.error, folder_path) ||
      !write_file(folder.get(), "CONFIG.SYS", files.config_sys, outcome.error, folder_path) ||
      !write_file(folder.get(), "ORIGIN.TXT", files.origin, outcome.error, folder_path)) {
    return outcome;
  }
  ::fsync(folder.get());
  ::fsync(state.get());
  outcome.folder = folder_path;
  return outcome;
}

std::string rescue_line(const RescueOutcome& outcome) {
  std::string line = "bootduet: ";
  if (outcome.folder.empty()) {
    line += "the unsaved text could not be kept: " + outcome.error;
  } else {
    line += "the unsaved AUTOEXEC.BAT and CONFIG.SYS are kept in " + outcome.folder + "/";
  }
  // One line, with nothing a terminal would take as a control (a path may hold any byte).
  for (char& c : line) {
    // Where plain char is signed, bytes from 0x80 up would compare as negative and be replaced;
    // the cast keeps UTF-8 paths readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  // Added after the loop, which would have turned it into '?'.
  line += "\n";
  return line;
}

}  // namespace bootduet::startup
