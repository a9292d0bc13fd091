#include "host/lock_holder.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace bootduet::host {
namespace {

// /proc/locks as the kernel writes it: device numbers in hexadecimal, waiters after "->".
TEST(LockHolder, TheFirstWriteLockOnTheFileThatIsNotOursOrWaiting) {
  const dev_t device = ::makedev(0xfd, 0x1);
  const std::string_view locks =
      "1: POSIX  ADVISORY  READ  100 fd:01:77 0 EOF\n"     // a read lock: shared
      "2: FLOCK  ADVISORY  WRITE 101 fd:01:78 0 EOF\n"     // another file
      "3: FLOCK  ADVISORY  WRITE 102 08:01:77 0 EOF\n"     // another device
      "3: -> FLOCK  ADVISORY  WRITE 103 fd:01:77 0 EOF\n"  // waiting, holds nothing
      "4: OFDLCK ADVISORY  WRITE -1 fd:01:77 0 EOF\n"      // no process to name
      "5: POSIX  ADVISORY  WRITE 42 fd:01:77 0 EOF\n"      // our own
      "6: POSIX  ADVISORY  WRITE 104 fd:01:77 100 200\n";
  EXPECT_EQ(write_lock_holder(locks, device, 77, 42), 104);
  EXPECT_EQ(write_lock_holder(locks, device, 78, 42), 101);
  EXPECT_EQ(write_lock_holder(locks, device, 79, 42), std::nullopt);
  EXPECT_EQ(write_lock_holder("garbage\n1: POSIX\n\n", device, 77, 42), std::nullopt);
}

}  // namespace
}  // namespace bootduet::host
