#include "disk/container/unit_claims.h"

#include <algorithm>

#include "disk/container/container_errors.h"

namespace bootduet::disk::container {

void UnitClaims::claim(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  if (offset > file_size_ || length > file_size_ - offset) damaged();
  if (!claims_.empty() && offset < claims_.back().offset) sorted_ = false;
  claims_.push_back({offset, length});
}

void UnitClaims::check_disjoint() {
  if (!sorted_) {
    std::sort(claims_.begin(), claims_.end(),
              [](const Claim& a, const Claim& b) { return a.offset < b.offset; });
    sorted_ = true;
  }
  for (std::size_t i = 1; i < claims_.size(); ++i) {
    if (claims_[i].offset - claims_[i - 1].offset < claims_[i - 1].length) damaged();
  }
}

bool UnitClaims::is_free(std::uint64_t offset, std::uint64_t length) const {
  // The first claim that ends after `offset` is the only one that may overlap from below or
  // within; claims are disjoint and sorted.
  const auto after = std::partition_point(claims_.begin(), claims_.end(), [&](const Claim& c) {
    return c.offset + c.length <= offset;
  });
  return after == claims_.end() || after->offset >= offset + length;
}

}  // namespace bootduet::disk::container
