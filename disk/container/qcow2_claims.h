// Who claims each cluster of a qcow2 image's file, read from every table before the first write
// of a save and checked against the reference counts, so that no write can land on a cluster
// that something still refers to, whatever its count says.
#pragma once

#include <cstdint>
#include <span>

#include "disk/container/block_device.h"
#include "disk/container/qcow2_header.h"
#include "disk/container/qcow2_refcounts.h"
#include "disk/container/unit_claims.h"

namespace bootduet::disk::container {

// Reads every table of the image in `file`: the header's cluster, the active L1 table `l1` (as
// the device holds it), every L2 table the active image and the snapshots name and every cluster
// they name (the whole byte range of a compressed one), the refcount table and blocks, the
// snapshot table and the snapshots' L1 tables, and the persistent bitmaps' directory, tables and
// clusters while the header marks them valid. Raises 57 for damage: a table or cluster past the
// file's end or off its cluster boundary, tables that share a cluster, a data cluster on a
// table, a cluster referred to more often than its count says, or one the active image marks as
// its own alone whose count is not 1. A count above the references is a leak, and allowed.
// With an external data file the data clusters are counted nowhere and lie in that file, whose
// clusters lie below `data_end`: each may be named once, and in a raw data file only at its own
// guest offset, else 57.
// Why an extended L2 entry whose bitmaps contradict themselves or the entry is damage.
inline constexpr const char* kQcow2BadSubclusters =
    "the qcow2 image has a subcluster both allocated and zero, or allocated with no cluster to be "
    "in: its tables are damaged (qemu-img check reports a corrupted subcluster bitmap, and cannot "
    "mend it)";

struct Qcow2Claims {
  UnitClaims file;       // the stretches of the image's file the tables claim
  UnitClaims data_file;  // those of the data file, when there is one
};
Qcow2Claims qcow2_claims(BlockDevice& file, const Qcow2Header& header,
                         std::span<const std::uint64_t> l1, Qcow2Refcounts& counts,
                         std::uint64_t data_end = 0);

}  // namespace bootduet::disk::container
