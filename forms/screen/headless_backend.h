// A backend with no terminal: it keeps the last presented grid and replays queued events, so the
// forms layer and the handlers can be driven and looked at in tests. Each queued event comes as
// if typed after the program had settled, unless queued as a burst (typed ahead or pasted).
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "forms/screen/backend.h"

namespace bootduet::forms {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Size size = {80, 25}) : size_(size) {}

  void open() override { open_ = true; }
  bool is_open() const override { return open_; }
  Size size() const override { return size_; }
  void present(const CellGrid& grid, const Cursor& cursor) override {
    screen_ = grid;
    cursor_ = cursor;
    ++frames_;
  }
  // When the queue runs dry the test has given all its input; an Escape-free loop would spin
  // forever, so running dry is reported as a timeout and callers decide what that means.
  std::optional<Event> wait_event(std::optional<std::chrono::milliseconds>) override {
    if (events_.empty()) {
      ++dry_waits_;
      return std::nullopt;
    }
    Event e = std::move(events_.front().event);
    events_.pop_front();
    return e;
  }
  bool input_pending() override { return !events_.empty() && events_.front().typed_ahead; }
  void bell() override { ++bells_; }
  void close(ScreenEnd end) override {
    open_ = false;
    ends_.push_back(end);
  }

  // Test side.
  void queue(Event e) { events_.push_back(Queued{std::move(e), false}); }
  // Events that are all waiting already when the first of them is read.
  void queue_burst(std::initializer_list<Event> events) {
    bool first = true;
    for (const Event& e : events) {
      events_.push_back(Queued{e, !first});
      first = false;
    }
  }
  void set_size(Size size) { size_ = size; }
  const CellGrid& screen() const { return screen_; }
  const Cursor& cursor() const { return cursor_; }
  int frames() const { return frames_; }
  int bells() const { return bells_; }
  int dry_waits() const { return dry_waits_; }
  bool queue_empty() const { return events_.empty(); }
  const std::vector<ScreenEnd>& ends() const { return ends_; }

 private:
  Size size_;
  bool open_ = false;
  CellGrid screen_;
  Cursor cursor_;
  struct Queued {
    Event event;
    bool typed_ahead;  // already waiting while the event before it is handled
  };
  std::deque<Queued> events_;
  int frames_ = 0;
  int bells_ = 0;
  int dry_waits_ = 0;
  std::vector<ScreenEnd> ends_;
};

}  // namespace bootduet::forms
