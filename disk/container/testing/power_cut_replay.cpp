/*
 * Lists the distinct states a power cut could leave from a recorded log, then rebuilds any one of
 * them in memory. power_cuts builds candidates from what losable says is still at risk and keeps
 * one per surviving set of writes. replay applies that same set to a second image, and describe
 * names the cut in text. A cut holds only indices into the log, so the log it came from must stay
 * unchanged until the replay is done.
 */
#include "disk/container/testing/power_cut_replay.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>

namespace bootduet::disk::container::testing {

namespace {

// The writes a cut after `cut` events may lose: each file's writes after its last flush.
std::vector<std::size_t> losable(const std::vector<RecordedEvent>& log, std::size_t cut) {
  std::vector<std::size_t> writes;
  for (std::size_t i = 0; i < cut; ++i) {
    const RecordedEvent& e = log[i];
    if (!e.flush) {
      writes.push_back(i);
      continue;
    }
    // A flush settles only its own file. With write A, write B, flush A, the list is left holding
    // index 1.
    std::erase_if(writes, [&](std::size_t w) { return log[w].file == e.file; });
  }
  return writes;
}

// What a cut leaves on the medium, as the writes applied: equal for cuts that leave the same.
std::vector<std::size_t> surviving(const std::vector<RecordedEvent>& log, const PowerCut& cut) {
  std::vector<std::size_t> writes;
  for (std::size_t i = 0; i < cut.cut; ++i) {
    // The search needs `lost` in ascending order; power_cuts sorts it, and a cut built by hand
    // must be sorted too.
    if (!log[i].flush && !std::binary_search(cut.lost.begin(), cut.lost.end(), i)) {
      writes.push_back(i);
    }
  }
  return writes;
}

}  // namespace

std::vector<PowerCut> power_cuts(const std::vector<RecordedEvent>& log, ReplayChoice choice) {
  std::vector<PowerCut> cuts;
  // Keyed by surviving writes. With two writes logged, cutting after both and losing #1 leaves the
  // same as cutting after one, so it is dropped; prefixes are added first and win.
  std::set<std::vector<std::size_t>> seen;
  const auto add = [&](PowerCut cut) {
    std::sort(cut.lost.begin(), cut.lost.end());
    if (seen.insert(surviving(log, cut)).second) cuts.push_back(std::move(cut));
  };
  for (std::size_t cut = 0; cut <= log.size(); ++cut) add({cut, {}});
  for (std::size_t cut = 1; cut <= log.size(); ++cut) {
    const std::vector<std::size_t> writes = losable(log, cut);
    // Past 20 writes every subset is over a million states.
    if (writes.size() > std::min<std::size_t>(choice.every_subset_up_to, 20)) {
      for (const std::size_t write : writes) add({cut, {write}});
      continue;
    }
    // Bit k of `subset` loses writes[k]: for three writes, 5 (binary 101) loses the first and
    // third. Zero loses nothing and was already added as a prefix.
    for (std::uint64_t subset = 1; subset < std::uint64_t{1} << writes.size(); ++subset) {
      PowerCut chosen{cut, {}};
      for (std::size_t k = 0; k < writes.size(); ++k) {
        if ((subset >> k & 1) != 0) chosen.lost.push_back(writes[k]);
      }
      add(std::move(chosen));
    }
  }
  std::mt19937 random(choice.seed);
  // This counts draws, so duplicates can leave fewer new cuts. An empty log is skipped, since the
  // modulo below would divide by zero.
  for (std::size_t n = 0; n < choice.random_subsets && !log.empty(); ++n) {
    const std::size_t cut = 1 + random() % log.size();
    PowerCut chosen{cut, {}};
    for (const std::size_t write : losable(log, cut)) {
      if (random() % 2 == 0) chosen.lost.push_back(write);
    }
    add(std::move(chosen));
  }
  return cuts;
}

void replay(const RecordedImage& recorded, const PowerCut& cut, RecordedImage& state) {
  state.restore();
  const std::vector<std::size_t> writes = surviving(recorded.log(), cut);
  std::vector<std::uint64_t> ends(state.file_count());
  for (std::size_t file = 0; file < ends.size(); ++file) ends[file] = state.original(file).size();
  for (const std::size_t w : writes) {
    const RecordedEvent& e = recorded.log()[w];
    ends[e.file] = std::max<std::uint64_t>(ends[e.file], e.offset + e.bytes.size());
  }
  for (std::size_t file = 0; file < ends.size(); ++file) {
    const std::uint64_t old_end = state.original(file).size();
    if (ends[file] > old_end) {
      // Filling the growth before the writes leaves the marker only where none lands. For a
      // 512-byte original and a surviving 512-byte write at 1024, bytes 512 to 1023 keep it.
      state.open(file)->write(old_end, std::string(ends[file] - old_end, kUnwrittenGrowth));
    }
  }
  // Log order matters where writes overlap: the later one must win.
  for (const std::size_t w : writes) {
    const RecordedEvent& e = recorded.log()[w];
    state.open(e.file)->write(e.offset, e.bytes);
  }
}

std::string describe(const RecordedImage& image, const PowerCut& cut) {
  std::ostringstream text;
  text << "after " << cut.cut << " of " << image.log().size() << " events";
  if (!cut.lost.empty()) text << ", lost:";
  for (const std::size_t w : cut.lost) {
    const RecordedEvent& e = image.log()[w];
    text << " #" << w << ' ' << image.name(e.file) << " write " << e.bytes.size() << " at 0x"
         << std::hex << e.offset << std::dec;
  }
  return text.str();
}

}  // namespace bootduet::disk::container::testing
