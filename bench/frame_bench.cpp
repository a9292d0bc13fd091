// Drawing the editor: the window composed by the forms layer into a grid (what changed, or all
// of it), and the ANSI writer's difference against what the terminal shows. The modal loop runs for
// real; the benchmark feeds it one key per iteration through a backend of its own.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "bench/editor_run.h"
#include "forms/controls/application.h"
#include "terminal/ansi_writer.h"

namespace bootduet::bench {
namespace {

using forms::Event;
using forms::Key;
using forms::KeyEvent;

// Presents through the ANSI writer and answers each wait for input with the next key while the
// benchmark keeps running, then with File > Exit.
class BenchBackend : public forms::Backend {
 public:
  BenchBackend(benchmark::State& state, bool full_repaint, terminal::TerminalCaps caps,
               forms::Size size, bool pages)
      : state_(state), full_repaint_(full_repaint), writer_(caps), size_(size), pages_(pages) {}

  void open() override { open_ = true; }
  bool is_open() const override { return open_; }
  forms::Size size() const override { return size_; }
  void present(const forms::CellGrid& grid, const forms::Cursor& cursor) override {
    if (full_repaint_) writer_.invalidate();
    const std::string bytes = writer_.frame(grid, cursor);
    if (timing_) bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  std::optional<Event> wait_event(std::optional<std::chrono::milliseconds>) override {
    if (!timing_) {
      timing_ = true;  // the first picture is up: time the keys from here
    } else if (quitting_ == 0 && !state_.KeepRunning()) {
      quitting_ = 1;
    }
    if (quitting_ == 1) {
      quitting_ = 2;
      return KeyEvent{Key::Char, 'f', {.alt = true}};
    }
    if (quitting_ == 2) return KeyEvent{Key::Char, 'x', {}};
    ++keys_;
    if (pages_) {
      // Six pages down and six up, through a full box.
      return KeyEvent{keys_ % 12 < 6 ? Key::PageDown : Key::PageUp, 0, {}};
    }
    // Right and Left in turn: the cursor moves, the picture is composed and diffed each time.
    return KeyEvent{keys_ % 2 ? Key::Right : Key::Left, 0, {}};
  }
  void bell() override {}
  void close(forms::ScreenEnd) override { open_ = false; }

  std::size_t bytes() const { return bytes_; }

 private:
  benchmark::State& state_;
  bool full_repaint_;
  terminal::AnsiWriter writer_;
  forms::Size size_;
  bool pages_;
  bool open_ = false;
  bool timing_ = false;
  int quitting_ = 0;
  long keys_ = 0;
  std::size_t bytes_ = 0;
};

// The plain sequences alone, or also those xterm's terminfo entry offers.
void run_editor(benchmark::State& state, bool full_repaint, bool xterm_sequences = false,
                forms::Size size = {80, 25}, bool pages = false) {
  terminal::TerminalCaps caps;
  if (xterm_sequences) {
    caps.sequences =
        terminal::read_terminfo("xterm-256color").value_or(terminal::TerminfoFeatures{});
  }
  auto backend = std::make_unique<BenchBackend>(state, full_repaint, caps, size, pages);
  BenchBackend* bench = backend.get();
  run_editor_on_full_box(std::move(backend));
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bench->bytes()), benchmark::Counter::kAvgIterations);
}

// A cursor move: the whole window composed, only the change written.
void BM_EditorFrameCursorMove(benchmark::State& state) {
  run_editor(state, false);
}
BENCHMARK(BM_EditorFrameCursorMove)->Unit(benchmark::kMicrosecond);

// A cursor move and PgDn/PgUp through the full box with xterm's sequences, at 80x25 and at
// 400x120: what the key changes is the same, so the time should barely grow with the screen.
void BM_EditorKeyBySize(benchmark::State& state) {
  run_editor(state, false, true,
             {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))},
             state.range(2) != 0);
}
BENCHMARK(BM_EditorKeyBySize)
    ->ArgNames({"w", "h", "pgdn"})
    ->Args({80, 25, 0})
    ->Args({400, 120, 0})
    ->Args({80, 25, 1})
    ->Args({400, 120, 1})
    ->Unit(benchmark::kMicrosecond);

// The same with the terminal's content unknown each time: a full 80x25 repaint written.
void BM_EditorFrameFullRepaint(benchmark::State& state) {
  run_editor(state, true);
}
BENCHMARK(BM_EditorFrameFullRepaint)->Unit(benchmark::kMicrosecond);

// The full repaint with erase and repeat, as on xterm.
void BM_EditorFrameFullRepaintXterm(benchmark::State& state) {
  run_editor(state, true, true);
}
BENCHMARK(BM_EditorFrameFullRepaintXterm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bootduet::bench
