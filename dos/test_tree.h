// A scratch directory for the dos layer's tests, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bootduet::dos::testing {

class TestTree {
 public:
  TestTree();
  ~TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

  // Writes `bytes` to `relative`, creating the directories above it.
  void write(std::string_view relative, std::string_view bytes) const;
  std::string read(std::string_view relative) const;
  // The names in `relative`, sorted.
  std::string listing(std::string_view relative = "") const;

 private:
  std::filesystem::path root_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bootduet::dos::testing
