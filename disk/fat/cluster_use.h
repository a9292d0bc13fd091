// Which clusters a volume's directories and files refer to, found by walking every directory
// from the root: a save takes none of them for its new content and frees none of them with the
// old file's chain, whatever the FAT says of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "disk/fat/directory.h"
#include "disk/fat/volume.h"

namespace bootduet::disk::fat {

// How far past what its size needs a file's chain is followed: the clusters beyond belong to no
// byte of the file.
inline constexpr std::uint64_t kChainMargin = 64;

// The clusters a file of `size` bytes may own: what its size needs and the margin.
std::uint64_t most_clusters_of(const Volume& volume, std::uint32_t size);

// One bit for every cluster of the volume.
class ClusterSet {
 public:
  explicit ClusterSet(const Volume& volume) : bits_(volume.geometry().last_cluster() + 1) {}
  bool contains(std::uint32_t cluster) const { return cluster < bits_.size() && bits_[cluster]; }
  void insert(std::uint32_t cluster) { bits_.at(cluster) = true; }

 private:
  std::vector<bool> bits_;
};

// The clusters that chains reach: two bits a cluster, 64 MiB on the largest FAT32.
struct ClustersInUse {
  explicit ClustersInUse(const Volume& volume) : files(volume), directories(volume) {}
  bool contains(std::uint32_t cluster) const {
    return files.contains(cluster) || directories.contains(cluster);
  }
  ClusterSet files;
  ClusterSet directories;
};

// Every cluster that a directory's chain or a file's chain reaches, from the root directory and
// from each of `also_from` (the directories a path passed, which a damaged ".." may have led
// away from the root's tree), each chain followed as DOS would follow it: up to its end, a link
// that leaves the data clusters, a loop, or (for a file) as far as its size needs and the margin.
// The entry whose slot is at `left_out` (the file a save replaces) is not counted. A device that
// fails to read raises its error. Each cluster is passed at most once by the files' chains and
// twice by the directories', so no volume can make this take much longer than reading its
// directories and its FAT.
ClustersInUse clusters_in_use(Volume& volume, std::optional<std::uint64_t> left_out,
                              const std::vector<DirectoryRef>& also_from = {});

}  // namespace bootduet::disk::fat
