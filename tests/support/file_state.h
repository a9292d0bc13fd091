// What a failed or refused save must leave alone: every byte of a file and the metadata that
// matters, taken before and compared after.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scratch_dir.h"

namespace bootduet::test_support {

struct FileState {
  std::optional<std::string> bytes;
  struct stat st {};
};

// lstat: a link that a save replaced must count as changed.
inline FileState state_of(const std::filesystem::path& path) {
  FileState state{read_bytes(path), {}};
  ::lstat(path.c_str(), &state.st);
  return state;
}

inline ::testing::AssertionResult unchanged(const FileState& before,
                                            const std::filesystem::path& path) {
  const FileState after = state_of(path);
  if (after.bytes != before.bytes) return ::testing::AssertionFailure() << path << " changed bytes";
  if (after.st.st_ino != before.st.st_ino || after.st.st_mode != before.st.st_mode ||
      after.st.st_uid != before.st.st_uid || after.st.st_gid != before.st.st_gid ||
      after.st.st_nlink != before.st.st_nlink ||
      after.st.st_mtim.tv_nsec != before.st.st_mtim.tv_nsec ||
      after.st.st_mtim.tv_sec != before.st.st_mtim.tv_sec) {
    return ::testing::AssertionFailure() << path << " changed its metadata";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace bootduet::test_support
