/*
 * Times a child program from the terminal side. Each chunk it prints is fed to the screen model,
 * and what the model returns is sent back to the child before the next read. Results end at the
 * time stamped on the last chunk.
 */
#include "bench/pty_measure.h"

namespace bootduet::bench {
namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

FrameResult measure_first_frame(PtySession& session, ScreenModel& screen,
                                const FramePredicate& complete, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit) {
  FrameResult result;
  // The limit runs from the child's start, so time spent before this call counts against it.
  const Clock::time_point until = session.started() + limit;
  Clock::time_point last = session.started();
  bool seen = false;
  while (Clock::now() < until) {
    std::optional<Chunk> chunk = session.read(quiet);
    if (!chunk) {
      if (seen) break;  // settled
      if (session.closed()) return result;
      continue;  // quiet before the picture was complete: keep waiting
    }
    result.bytes += chunk->bytes.size();
    last = chunk->at;
    session.send(screen.feed(chunk->bytes));
    // Once the predicate has held it is not asked again, and later output cannot undo it.
    seen = seen || complete(screen);
  }
  result.settled = seen;
  result.ms = ms_between(session.started(), last);
  return result;
}

KeyResult measure_key(PtySession& session, ScreenModel& screen, const std::string& keys,
                      std::chrono::milliseconds quiet) {
  KeyResult result;
  const Clock::time_point sent = Clock::now();
  session.send(keys);
  for (const Chunk& chunk : read_until_quiet(session, quiet, std::chrono::seconds(5))) {
    result.bytes += chunk.bytes.size();
    // Each chunk overwrites this: chunks at 3 and 9 ms leave 9.
    result.latency_ms = ms_between(sent, chunk.at);
    result.answered = true;
    session.send(screen.feed(chunk.bytes));
  }
  return result;
}

void KeyStats::add(const KeyResult& r) {
  ++keys;
  bytes += r.bytes;
  if (r.answered) {
    ++answered;
    latency_ms += r.latency_ms;
  }
}

}  // namespace bootduet::bench
