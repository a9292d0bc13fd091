/*
 * Pins the errno table to literal error numbers, so that a changed constant fails here as well as
 * a changed case. The parameterized test takes the errnos whose answer must not depend on
 * FailedOn; the plain tests take ENOENT, which does depend on it, and the creation of files, where
 * a full disk or quota gets another number.
 */
#include "host/errno_errors.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cerrno>
#include <ostream>

namespace bootduet::host {
namespace {

struct ErrnoCase {
  int errno_value;
  int error;
};

// Named in test listings as "ENOTDIR=76".
void PrintTo(const ErrnoCase& c, std::ostream* os) {
  const char* name = strerrorname_np(c.errno_value);
  // The name is null for a value the C library does not know, and a null pointer must not be
  // streamed as text.
  if (name != nullptr) {
    *os << name;
  } else {
    *os << "errno " << c.errno_value;
  }
  *os << '=' << c.error;
}

class ErrnoTableTest : public ::testing::TestWithParam<ErrnoCase> {};

// ENOENT cannot join this list, as its answer differs between the three values.
TEST_P(ErrnoTableTest, MapsTheSameWhereverTheDirectoryIs) {
  for (const FailedOn on :
       {FailedOn::kNameInDirectory, FailedOn::kNameOnMissingPath, FailedOn::kOpenFile}) {
    EXPECT_EQ(run_time_error_for_errno(GetParam().errno_value, on), GetParam().error);
  }
}

// EIO, EPIPE and 0 have no case of their own in the switch: they check its default, 57.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoTableTest,
    ::testing::Values(ErrnoCase{ENOTDIR, 76}, ErrnoCase{EACCES, 75}, ErrnoCase{EPERM, 75},
                      ErrnoCase{EISDIR, 75}, ErrnoCase{EROFS, 70}, ErrnoCase{ETXTBSY, 70},
                      ErrnoCase{EBUSY, 70}, ErrnoCase{EAGAIN, 70}, ErrnoCase{EMFILE, 67},
                      ErrnoCase{ENFILE, 67}, ErrnoCase{ENOSPC, 61}, ErrnoCase{EDQUOT, 61},
                      ErrnoCase{ENAMETOOLONG, 64}, ErrnoCase{EINVAL, 64}, ErrnoCase{EILSEQ, 64},
                      ErrnoCase{ENXIO, 68}, ErrnoCase{ENODEV, 68}, ErrnoCase{ENOMEM, 7},
                      ErrnoCase{EIO, 57}, ErrnoCase{ELOOP, 76}, ErrnoCase{EFBIG, 61},
                      ErrnoCase{ENOMEDIUM, 71}, ErrnoCase{EMEDIUMTYPE, 72}, ErrnoCase{0, 57},
                      ErrnoCase{EPIPE, 57}));

TEST(ErrnoTable, FileNotFoundOnlyWhereTheDirectoryExists) {
  EXPECT_EQ(run_time_error_for_errno(ENOENT, FailedOn::kNameInDirectory), 53);
  EXPECT_EQ(run_time_error_for_errno(ENOENT, FailedOn::kNameOnMissingPath), 76);
  EXPECT_EQ(run_time_error_for_errno(ENOENT, FailedOn::kOpenFile), 53);
}

// ENOSPC and EDQUOT are 61 in the table but 67 here; EACCES shows that other errnos still get the
// table's answer.
TEST(ErrnoTable, CreatingWithoutAFreeEntryIsTooManyFiles) {
  EXPECT_EQ(run_time_error_for_create(ENOSPC), 67);
  EXPECT_EQ(run_time_error_for_create(EDQUOT), 67);
  EXPECT_EQ(run_time_error_for_create(EACCES), 75);
}

}  // namespace
}  // namespace bootduet::host
