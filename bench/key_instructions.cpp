// The editor in-process on a screen of a given size, fed a number of one kind of key and then
// File > Exit, its frames written by the ANSI writer with xterm's sequences. Run under callgrind
// twice, with a count and with none, the difference over the count is the instructions per key:
// a figure the other programs on a shared machine cannot disturb.
//   key_instructions WIDTH HEIGHT (move|pgdn) COUNT
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench/editor_run.h"
#include "forms/controls/application.h"
#include "terminal/ansi_writer.h"

namespace bootduet::bench {
namespace {

using forms::Event;
using forms::Key;
using forms::KeyEvent;

class CountedBackend : public forms::Backend {
 public:
  CountedBackend(forms::Size size, bool page, long keys)
      : size_(size), page_(page), keys_(keys), writer_(xterm_caps()) {}

  void open() override { open_ = true; }
  bool is_open() const override { return open_; }
  forms::Size size() const override { return size_; }
  void present(const forms::CellGrid& grid, const forms::Cursor& cursor) override {
    bytes_ += writer_.frame(grid, cursor).size();
  }
  std::optional<Event> wait_event(std::optional<std::chrono::milliseconds>) override {
    if (sent_ < keys_) {
      ++sent_;
      // PgDn through the box and back up by Ctrl+Home when its end is reached; Right and Left
      // in turn.
      if (page_) {
        return sent_ % 8 == 0 ? KeyEvent{Key::Home, 0, {.ctrl = true}}
                              : KeyEvent{Key::PageDown, 0, {}};
      }
      return KeyEvent{sent_ % 2 ? Key::Right : Key::Left, 0, {}};
    }
    if (sent_++ == keys_) return KeyEvent{Key::Char, 'f', {.alt = true}};
    return KeyEvent{Key::Char, 'x', {}};
  }
  void bell() override {}
  void close(forms::ScreenEnd) override { open_ = false; }
  std::size_t bytes() const { return bytes_; }

 private:
  static terminal::TerminalCaps xterm_caps() {
    terminal::TerminalCaps caps;
    caps.sequences =
        terminal::read_terminfo("xterm-256color").value_or(terminal::TerminfoFeatures{});
    return caps;
  }

  forms::Size size_;
  bool page_;
  long keys_;
  long sent_ = 0;
  terminal::AnsiWriter writer_;
  bool open_ = false;
  std::size_t bytes_ = 0;
};

int run(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: key_instructions WIDTH HEIGHT (move|pgdn) COUNT\n");
    return 2;
  }
  const forms::Size size{std::atoi(argv[1]), std::atoi(argv[2])};
  const bool page = std::string_view(argv[3]) == "pgdn";
  const long keys = std::atol(argv[4]);
  auto backend = std::make_unique<CountedBackend>(size, page, keys);
  CountedBackend* counted = backend.get();
  run_editor_on_full_box(std::move(backend));
  std::printf("%zu bytes\n", counted->bytes());
  return 0;
}

}  // namespace
}  // namespace bootduet::bench

int main(int argc, char** argv) {
  return bootduet::bench::run(argc, argv);
}
