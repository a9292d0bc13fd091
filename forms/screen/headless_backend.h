// A backend with no terminal: it keeps the last presented grid and replays queued events, so the
// forms layer and the handlers can be driven and looked at in tests.
#pragma once

#include <deque>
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
    Event e = events_.front();
    events_.pop_front();
    return e;
  }
  void bell() override { ++bells_; }
  void close(ScreenEnd end) override {
    open_ = false;
    ends_.push_back(end);
  }

  // Test side.
  void queue(Event e) { events_.push_back(std::move(e)); }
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
  std::deque<Event> events_;
  int frames_ = 0;
  int bells_ = 0;
  int dry_waits_ = 0;
  std::vector<ScreenEnd> ends_;
};

}  // namespace bootduet::forms
