// The states a power cut may leave an image's files in, rebuilt from a recording of a save
// (recording_device.h): of each file, every write before its last completed flush is on the
// medium, and of the writes after that flush any subset, since a disk may reorder what it has
// not been told to make durable. A file may also be left longer than its surviving writes cover,
// as a file system may record a new end before the bytes there reach the medium.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "disk/container/testing/recording_device.h"

namespace bootduet::disk::container::testing {

// A power cut after the first `cut` events of the log, with the writes `lost` (indices into the
// log, each after the last flush of its file before the cut) never reaching the medium.
struct PowerCut {
  std::size_t cut = 0;
  std::vector<std::size_t> lost;
  bool prefix() const { return lost.empty(); }
};

struct ReplayChoice {
  std::size_t random_subsets = 200;  // beyond every prefix and every single write lost
  unsigned seed = 1;
  // At a cut that may lose at most this many writes, every subset of them.
  std::size_t every_subset_up_to = 0;
};

// Every prefix of the log; at each cut, each single write that could be lost, or every subset
// of them when they are few enough; and `random_subsets` cuts chosen by a seeded generator, each
// losing a random part of what could be. Cuts that leave the same writes on the medium are given
// once.
std::vector<PowerCut> power_cuts(const std::vector<RecordedEvent>& log, ReplayChoice choice = {});

// What a file holds where it grew and no surviving write reached the medium: not zeros, which
// would hide a table that trusts bytes never written.
constexpr char kUnwrittenGrowth = '\xA5';

// Gives `state`, an image of the same files with the same original bytes, the bytes each file has
// after the cut: its original bytes with the writes that survive applied in the order they were
// made, as long as the furthest of them reaches, and kUnwrittenGrowth in what it grew by that
// none of them covers. What was written to `state` before is undone first
// (RecordedImage::restore).
void replay(const RecordedImage& recorded, const PowerCut& cut, RecordedImage& state);

// "after 12 of 40 events, lost: #9 disk.qcow2 write 512 at 0x50000": for a failure message.
std::string describe(const RecordedImage& image, const PowerCut& cut);

}  // namespace bootduet::disk::container::testing
