/*
 * Finds the process that holds a write lock on a file by searching the text of /proc/locks, and
 * words the reason for a refused load with it. The search splits each line into words and compares
 * device and inode; held_elsewhere_reason supplies the real text, the numbers of the open file and
 * this process's own id. When something cannot be read or matched, the reason only gets less exact
 * and speaks of "another program".
 */
#include "host/lock_holder.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "host/kernel_text.h"

namespace bootduet::host {

namespace {

// The words are views into the text behind `line`, which must outlive them. A run of spaces
// separates like a single one, as the padded columns of /proc/locks need.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return words;
}

template <typename T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be the number: "12x", an empty text and a value too large for T all give
  // nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "MAJ:MIN:INODE", the first two in hexadecimal.
bool names_file(std::string_view field, dev_t device, ino_t inode) {
  const auto first = field.find(':');
  // npos + 1 would wrap to 0 and search from the start again, so a missing first colon is passed
  // on as npos.
  const auto second = field.find(':', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  // "fd:01:77" gives major 253, minor 1 and inode 77.
  const auto major_number = number<unsigned>(field.substr(0, first), 16);
  const auto minor_number = number<unsigned>(field.substr(first + 1, second - first - 1), 16);
  const auto inode_number = number<unsigned long long>(field.substr(second + 1), 10);
  return major_number && minor_number && inode_number && *major_number == ::major(device) &&
         *minor_number == ::minor(device) && *inode_number == inode;
}

}  // namespace

std::optional<pid_t> write_lock_holder(std::string_view proc_locks, dev_t device, ino_t inode,
                                       pid_t self) {
  while (!proc_locks.empty()) {
    const auto end = proc_locks.find('\n');
    const std::string_view line = proc_locks.substr(0, end);
    // Without a last newline the whole rest is taken; `end + 1` would be 0 there, and the loop
    // would never end.
    proc_locks.remove_prefix(end == std::string_view::npos ? proc_locks.size() : end + 1);
    // "1: POSIX  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter has "->" after the number.
    const std::vector<std::string_view> words = words_of(line);
    // The words up to the sixth are read below, so shorter lines must go first.
    if (words.size() < 6 || words[1] == "->") continue;
    if (words[3] != "WRITE" || !names_file(words[5], device, inode)) continue;
    const auto pid = number<pid_t>(words[4], 10);
    // An OFD lock shows -1 for its process, so it is passed over and a later line may still name
    // one.
    if (!pid || *pid <= 0 || *pid == self) continue;
    return pid;
  }
  return std::nullopt;
}

std::string held_elsewhere_reason(int fd) {
  std::string who = "another program";
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (const auto pid = write_lock_holder(kernel_text("/proc/locks").value_or(""), st.st_dev,
                                           st.st_ino, ::getpid())) {
      // The process may have ended since the locks were read; then its number stands alone.
      std::string name = kernel_text("/proc/" + std::to_string(*pid) + "/comm").value_or("");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      // Gives "another program (qemu, process 4242)", or "another program (process 4242)" without
      // a name.
      who += " (" + (name.empty() ? std::string() : name + ", ") + "process " +
             std::to_string(*pid) + ")";
    }
  }
  return "in use: " + who +
         " holds it locked, and no save could be kept; close that program (an emulator "
         "running this machine?) and start again";
}

}  // namespace bootduet::host
