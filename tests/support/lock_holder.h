// For tests: another process holding a file open, and locked or mapped as it is told, as another
// program would, until the end of the scope. The child opens the file, takes what it is told,
// says through a pipe whether it could, and waits to be killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace bootduet::test_support {

class LockHolder {
 public:
  // `take` locks (or maps) the file, opened with `flags` as `fd`, in the child; false when it
  // could not.
  LockHolder(const std::string& path, const std::function<bool(int fd)>& take, int flags = O_RDWR) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), flags);
      const char said = fd >= 0 && take(fd) ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char said = 'n';
    locked_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace bootduet::test_support
