#include "disk/fat/file_reader.h"

#include <algorithm>

#include "errors/run_time_error.h"

namespace bootduet::disk::fat {

namespace {

std::uint32_t first_cluster_of(const Volume& volume, const DirEntry& entry) {
  const Geometry& g = volume.geometry();
  const std::uint64_t clusters =
      (std::uint64_t{entry.size} + g.cluster_bytes() - 1) / g.cluster_bytes();
  if (clusters > g.cluster_count) throw RunTimeError(err::kDeviceIoError);
  if (entry.size != 0 && entry.first_cluster == 0) throw RunTimeError(err::kDeviceIoError);
  return entry.size == 0 ? 0 : entry.first_cluster;
}

}  // namespace

FileReader::FileReader(Volume& volume, const DirEntry& entry)
    : volume_(volume),
      walk_(volume, first_cluster_of(volume, entry)),
      size_(entry.size),
      remaining_(entry.size) {}

std::size_t FileReader::read(std::span<char> out) {
  if (remaining_ == 0 || out.empty()) return 0;
  const std::uint32_t cluster_bytes = volume_.geometry().cluster_bytes();
  if (at_in_cluster_ == cluster_bytes) {
    walk_.advance();
    at_in_cluster_ = 0;
  }
  if (walk_.cluster() == 0) throw RunTimeError(err::kDeviceIoError);  // chain ends too soon
  // Clusters that follow each other on the disk are read in one go: a file that a format or a
  // copy laid out in one run costs one read, not one per cluster.
  const std::uint64_t wanted = std::min<std::uint64_t>(out.size(), remaining_);
  const std::uint64_t start = volume_.cluster_offset(walk_.cluster()) + at_in_cluster_;
  std::uint64_t run = cluster_bytes - at_in_cluster_;  // from `start` to the current cluster's end
  while (run < wanted && volume_.next_in_chain(walk_.cluster()) == walk_.cluster() + 1) {
    walk_.advance();
    run += cluster_bytes;
  }
  const std::size_t n = static_cast<std::size_t>(std::min(wanted, run));
  volume_.read(start, out.first(n));
  at_in_cluster_ = static_cast<std::uint32_t>(cluster_bytes - (run - n));
  remaining_ -= n;
  return n;
}

}  // namespace bootduet::disk::fat
