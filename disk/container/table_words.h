// A container's table of 32-bit entries as the host's integers, and the walk over the entries
// that name a block: most of a disk's table names none, and a few thousand entries are tested
// for every open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/byte_order.h"

namespace bootduet::disk::container {

// The entries as read from a little-endian file, turned in place into the host's order (nothing
// to do on a little-endian host).
inline void words_from_le(std::span<std::uint32_t> words) {
  for (std::uint32_t& w : words) w = host::load_le(reinterpret_cast<const char*>(&w));
}

namespace table_words_detail {

// Calls visit(index) for each entry that is not `unused`, in order, passing over runs of entries
// that `run_unused` says are all unused: an AND or OR of the run, which the compiler unrolls into
// about one instruction an entry, where a test of each entry costs several (load, compare, branch
// and the loop's own). Each entry is read once, before its visit, which may change it.
template <typename Unused, typename RunUnused, typename Visit>
void for_each_used(std::span<const std::uint32_t> words, const Unused& unused,
                   const RunUnused& run_unused, const Visit& visit) {
  constexpr std::size_t kRun = 16;
  std::size_t i = 0;
  for (; i + kRun <= words.size(); i += kRun) {
    if (run_unused(words.subspan(i).template first<kRun>())) continue;
    for (std::size_t j = i; j < i + kRun; ++j) {
      if (!unused(words[j])) visit(j);
    }
  }
  for (; i < words.size(); ++i) {
    if (!unused(words[i])) visit(i);
  }
}

}  // namespace table_words_detail

// Calls visit(index) for each entry below kFirstUnused, in order: the values from it up name no
// block. Since kFirstUnused has every bit set from some bit up (0xFFFFFFFF, 0xFFFFFFFE), a run is
// all at or above it when the bits its entries share are.
template <std::uint32_t kFirstUnused, typename Visit>
void for_each_below(std::span<const std::uint32_t> words, const Visit& visit) {
  static_assert((~kFirstUnused & (~kFirstUnused + 1)) == 0);
  table_words_detail::for_each_used(
      words, [](std::uint32_t w) { return w >= kFirstUnused; },
      [](std::span<const std::uint32_t, 16> run) {
        std::uint32_t shared = ~std::uint32_t{0};
        for (const std::uint32_t w : run) shared &= w;
        return shared >= kFirstUnused;
      },
      visit);
}

// Calls visit(index) for each entry from kFirstUsed up, in order: the values below it name no
// block. Since kFirstUsed is a power of two, a run is all below it when the bits of all its
// entries together are.
template <std::uint32_t kFirstUsed, typename Visit>
void for_each_at_least(std::span<const std::uint32_t> words, const Visit& visit) {
  static_assert(kFirstUsed != 0 && (kFirstUsed & (kFirstUsed - 1)) == 0);
  table_words_detail::for_each_used(
      words, [](std::uint32_t w) { return w < kFirstUsed; },
      [](std::span<const std::uint32_t, 16> run) {
        std::uint32_t any = 0;
        for (const std::uint32_t w : run) any |= w;
        return any < kFirstUsed;
      },
      visit);
}

}  // namespace bootduet::disk::container
