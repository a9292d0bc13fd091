// One picture of who owns each stretch of a container's file, built from every table before the
// first write: a stretch claimed twice where the format shares nothing, or one that runs past the
// file's end, is damage, and new space is only ever taken from what nothing claims.
#pragma once

#include <cstdint>
#include <vector>

namespace bootduet::disk::container {

class UnitClaims {
 public:
  // Claims are checked against a file of `file_size` bytes.
  explicit UnitClaims(std::uint64_t file_size) : file_size_(file_size) {}

  // `length` bytes from `offset` belong to one table, block or cluster. A stretch that leaves
  // the file raises 57 at once.
  void claim(std::uint64_t offset, std::uint64_t length);

  // Raises 57 when two claims share a byte. Sorts the claims; more may be added after it.
  void check_disjoint();

  // Whether `length` bytes from `offset` are claimed by nothing, after check_disjoint.
  bool is_free(std::uint64_t offset, std::uint64_t length) const;

  std::uint64_t file_size() const { return file_size_; }
  std::size_t count() const { return claims_.size(); }

 private:
  struct Claim {
    std::uint64_t offset;
    std::uint64_t length;
  };
  std::uint64_t file_size_;
  std::vector<Claim> claims_;
  bool sorted_ = true;
};

}  // namespace bootduet::disk::container
