// Where the tables of a qcow2 image that qemu-img made lie in its bytes, for tests that damage
// one entry: the L1 table, the L2 entry of a guest cluster and the count of a host cluster.
#pragma once

#include <cstdint>
#include <string>

#include "disk/container/qcow2_header.h"
#include "host/byte_order.h"

namespace bootduet::disk::container::testing {

struct Qcow2TestLayout {
  explicit Qcow2TestLayout(const std::string& bytes)
      : cluster_size(std::uint64_t{1} << host::load_be_bytes(bytes.data() + 20, 4)),
        l1(host::load_be_bytes(bytes.data() + 40, 8)),
        refcount_block(
            host::load_be_bytes(bytes.data() + host::load_be_bytes(bytes.data() + 48, 8), 8)),
        refcount_bits(host::load_be_bytes(bytes.data() + 4, 4) >= 3
                          ? 1 << host::load_be_bytes(bytes.data() + 96, 4)
                          : 16) {}

  // The file offset of the L1 entry, and of the L2 entry, of a guest cluster.
  std::uint64_t l1_entry(std::uint64_t guest_cluster) const {
    return l1 + guest_cluster / (cluster_size / 8) * 8;
  }
  std::uint64_t l2_entry(const std::string& bytes, std::uint64_t guest_cluster) const {
    const std::uint64_t table = host::load_be_bytes(bytes.data() + l1_entry(guest_cluster), 8);
    return (table & kQcow2EntryOffsetMask) + guest_cluster % (cluster_size / 8) * 8;
  }
  std::uint64_t get(const std::string& bytes, std::uint64_t at) const {
    return host::load_be_bytes(bytes.data() + at, 8);
  }
  void put(std::string& bytes, std::uint64_t at, std::uint64_t value) const {
    host::store_be_bytes(bytes.data() + at, 8, value);
  }
  // The host cluster a guest cluster's L2 entry names.
  std::uint64_t host_cluster(const std::string& bytes, std::uint64_t guest_cluster) const {
    return (get(bytes, l2_entry(bytes, guest_cluster)) & kQcow2EntryOffsetMask) / cluster_size;
  }
  // Counts of 8 bits or more, of clusters the first refcount block covers.
  void set_count(std::string& bytes, std::uint64_t cluster, std::uint64_t count) const {
    const int width = refcount_bits / 8;
    host::store_be_bytes(
        bytes.data() + refcount_block + cluster * static_cast<std::uint64_t>(width), width, count);
  }

  std::uint64_t cluster_size;
  std::uint64_t l1;              // the L1 table's file offset
  std::uint64_t refcount_block;  // the first refcount block's
  int refcount_bits;
};

}  // namespace bootduet::disk::container::testing
