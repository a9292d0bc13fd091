#include "disk/fat/cluster_use.h"

#include <deque>
#include <string>

#include "disk/fat/directory.h"

namespace bootduet::disk::fat {

namespace {

class Census {
 public:
  explicit Census(Volume& volume) : volume_(volume), in_use_(volume), slots_taken_(volume) {}

  ClustersInUse run(std::optional<std::uint64_t> left_out,
                    const std::vector<DirectoryRef>& starts) {
    left_out_ = left_out;
    const Geometry& g = volume_.geometry();
    bool fixed_root = false;
    for (const DirectoryRef start : starts) {
      if (start.first_cluster != 0) {
        pending_.push_back(start.first_cluster);
      } else if (!fixed_root) {
        fixed_root = true;
        std::string sector(g.bytes_per_sector, '\0');
        ended_ = false;
        for (std::uint64_t i = 0; i < g.root_sectors() && !ended_; ++i) {
          const std::uint64_t offset = (std::uint64_t{g.root_sector} + i) * g.bytes_per_sector;
          volume_.read(offset, sector);
          take_slots(offset, sector);
        }
      }
    }
    while (!pending_.empty()) {
      const std::uint32_t first = pending_.front();
      pending_.pop_front();
      read_directory(first);
    }
    return std::move(in_use_);
  }

 private:
  // A directory's clusters. Their slots count until one says that no entry follows; the clusters
  // after it still belong to the directory, and count from their start when another entry names
  // one of them as a directory. Each cluster's slots are taken at most once, and a walk past the
  // end slot stops where another walk has been, so every cluster is passed at most twice.
  void read_directory(std::uint32_t cluster) {
    const Geometry& g = volume_.geometry();
    std::string block(g.cluster_bytes(), '\0');
    ended_ = false;
    const std::uint64_t most = kMostSlots * kSlotBytes / g.cluster_bytes() + 1;
    for (std::uint64_t n = 0; n < most && volume_.is_data_cluster(cluster); ++n) {
      if (ended_ ? in_use_.directories.contains(cluster) : slots_taken_.contains(cluster)) return;
      in_use_.directories.insert(cluster);
      if (!ended_) {
        slots_taken_.insert(cluster);
        const std::uint64_t offset = volume_.cluster_offset(cluster);
        volume_.read(offset, block);
        take_slots(offset, block);
      }
      const std::uint32_t next = volume_.entry(cluster);
      if (volume_.is_end_of_chain(next)) return;
      cluster = next;
    }
  }

  void take_slots(std::uint64_t offset, const std::string& block) {
    for (std::size_t at = 0; at < block.size() && !ended_; at += kSlotBytes) {
      const char* slot = block.data() + at;
      const SlotKind kind = slot_kind(slot);
      if (kind == SlotKind::kEnd) ended_ = true;  // the directory's later slots hold nothing
      if (kind != SlotKind::kEntry || is_dot_entry(slot) || offset + at == left_out_) continue;
      const DirEntry entry = entry_in_slot(volume_, offset + at, slot);
      if (!volume_.is_data_cluster(entry.first_cluster)) continue;
      if (entry.is_directory()) {
        pending_.push_back(entry.first_cluster);
      } else {
        mark_file(entry);
      }
    }
  }

  void mark_file(const DirEntry& entry) {
    std::uint32_t cluster = entry.first_cluster;
    for (std::uint64_t n = most_clusters_of(volume_, entry.size); n > 0; --n) {
      // A cluster passed already: the rest of the chain was followed from there (or it loops).
      if (!volume_.is_data_cluster(cluster) || in_use_.files.contains(cluster)) return;
      in_use_.files.insert(cluster);
      cluster = volume_.entry(cluster);
      if (volume_.is_end_of_chain(cluster)) return;
    }
  }

  Volume& volume_;
  ClustersInUse in_use_;
  ClusterSet slots_taken_;  // directory clusters whose slots were taken
  std::deque<std::uint32_t> pending_;
  std::optional<std::uint64_t> left_out_;
  bool ended_ = false;  // the directory being read had a slot that ends it
};

}  // namespace

std::uint64_t most_clusters_of(const Volume& volume, std::uint32_t size) {
  const std::uint32_t cluster_bytes = volume.geometry().cluster_bytes();
  return (std::uint64_t{size} + cluster_bytes - 1) / cluster_bytes + kChainMargin;
}

ClustersInUse clusters_in_use(Volume& volume, std::optional<std::uint64_t> left_out,
                              const std::vector<DirectoryRef>& also_from) {
  std::vector<DirectoryRef> starts = {root_directory(volume)};
  starts.insert(starts.end(), also_from.begin(), also_from.end());
  return Census(volume).run(left_out, starts);
}

}  // namespace bootduet::disk::fat
