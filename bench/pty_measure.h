// Measurements over a PtySession: the time and bytes of the first settled frame, and the bytes
// and latency of the reply to one keystroke.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "tests/faults/pty_session.h"
#include "tests/faults/screen_model.h"

namespace bootduet::bench {

using pty::Chunk;
using pty::Clock;
using pty::Launch;
using pty::PtySession;
using pty::read_until_quiet;
using pty::ScreenModel;

// The picture a program is expected to show once it is up.
using FramePredicate = std::function<bool(const ScreenModel&)>;

struct FrameResult {
  bool settled = false;   // the predicate held and the output then went quiet
  double ms = 0;          // start of the child to the last byte before the quiet window
  std::size_t bytes = 0;  // every byte up to and including that last byte
};

// The first frame is complete when `complete` holds on the screen and no byte follows for
// `quiet`. The quiet window itself is not counted: the time is that of the frame's last byte.
FrameResult measure_first_frame(PtySession& session, ScreenModel& screen,
                                const FramePredicate& complete, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit);

struct KeyResult {
  std::size_t bytes = 0;
  double latency_ms = 0;  // sending the key to the last byte of the reply; 0 without a reply
  bool answered = false;
};

// Sends `keys` and reads the reply until `quiet` passes without output.
KeyResult measure_key(PtySession& session, ScreenModel& screen, const std::string& keys,
                      std::chrono::milliseconds quiet);

// Averages over a run of keystrokes.
struct KeyStats {
  int keys = 0;
  int answered = 0;
  std::size_t bytes = 0;
  double latency_ms = 0;
  void add(const KeyResult& r);
  double bytes_per_key() const { return keys ? static_cast<double>(bytes) / keys : 0; }
  double latency_per_key() const { return answered ? latency_ms / answered : 0; }
};

}  // namespace bootduet::bench
