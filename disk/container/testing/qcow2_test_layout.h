// Where the tables of a qcow2 image that qemu-img made lie in its bytes, for tests that damage
// one entry: the L1 table, the L2 entry of a guest cluster and the count of a host cluster.
#pragma once

#include <cstdint>
#include <string>

#include "disk/container/qcow2_bytes.h"

namespace bootduet::disk::container::testing {

inline constexpr std::uint64_t kQcow2OffsetMask = 0x00FFFFFFFFFFFE00;
inline constexpr std::uint64_t kQcow2Copied = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kQcow2Compressed = std::uint64_t{1} << 62;

struct Qcow2TestLayout {
  explicit Qcow2TestLayout(const std::string& bytes)
      : cluster_size(std::uint64_t{1} << qcow2_get(bytes.data() + 20, 4)),
        l1(qcow2_get(bytes.data() + 40, 8)),
        refcount_block(qcow2_get(bytes.data() + qcow2_get(bytes.data() + 48, 8), 8)),
        refcount_bits(qcow2_get(bytes.data() + 4, 4) >= 3 ? 1 << qcow2_get(bytes.data() + 96, 4)
                                                          : 16) {}

  // The file offset of the L1 entry, and of the L2 entry, of a guest cluster.
  std::uint64_t l1_entry(std::uint64_t guest_cluster) const {
    return l1 + guest_cluster / (cluster_size / 8) * 8;
  }
  std::uint64_t l2_entry(const std::string& bytes, std::uint64_t guest_cluster) const {
    const std::uint64_t table = qcow2_get(bytes.data() + l1_entry(guest_cluster), 8);
    return (table & kQcow2OffsetMask) + guest_cluster % (cluster_size / 8) * 8;
  }
  std::uint64_t get(const std::string& bytes, std::uint64_t at) const {
    return qcow2_get(bytes.data() + at, 8);
  }
  void put(std::string& bytes, std::uint64_t at, std::uint64_t value) const {
    qcow2_put(bytes.data() + at, 8, value);
  }
  // The host cluster a guest cluster's L2 entry names.
  std::uint64_t host_cluster(const std::string& bytes, std::uint64_t guest_cluster) const {
    return (get(bytes, l2_entry(bytes, guest_cluster)) & kQcow2OffsetMask) / cluster_size;
  }
  // Counts of 8 bits or more, of clusters the first refcount block covers.
  void set_count(std::string& bytes, std::uint64_t cluster, std::uint64_t count) const {
    const int width = refcount_bits / 8;
    qcow2_put(bytes.data() + refcount_block + cluster * static_cast<std::uint64_t>(width), width,
              count);
  }

  std::uint64_t cluster_size;
  std::uint64_t l1;              // the L1 table's file offset
  std::uint64_t refcount_block;  // the first refcount block's
  int refcount_bits;
};

}  // namespace bootduet::disk::container::testing
