// Per-keystroke cost of the text box on a text at the length limit: typing at its start,
// Ctrl+End, PgDn, and drawing a 39 x 21 box.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "forms/textbox/text_area.h"

namespace bootduet::forms {
namespace {

// Lines of the kind both files hold, repeated up to `size` bytes.
std::string realistic_text(std::size_t size) {
  constexpr std::array<std::string_view, 8> kLines = {
      "@ECHO OFF",
      "PROMPT $P$G",
      "PATH C:\\DOS;C:\\WINDOWS;C:\\UTILS\\NORTON;C:\\BATCH",
      "SET TEMP=C:\\TEMP",
      "LH C:\\DOS\\MOUSE.COM /Y",
      "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF",
      "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS I=B000-B7FF\tREM monochrome area",
      "FILES=40",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text.append(kLines[i % kLines.size()]);
    text.append("\r\n");
  }
  text.resize(size);
  return text;
}

TextArea full_box(std::size_t size) {
  TextArea box;
  box.place(Rect{0, 1, 39, 21});
  box.set_text(realistic_text(size));
  return box;
}

constexpr KeyEvent kCtrlEnd{Key::End, 0, {.ctrl = true}};
constexpr KeyEvent kCtrlHome{Key::Home, 0, {.ctrl = true}};

// One typed byte and the Backspace that takes it out again, so the text stays one byte under
// the limit and every typed byte is accepted.
void BM_TypeAtStartOfFullText(benchmark::State& state) {
  TextArea box = full_box(TextArea::kMaxText - 1);
  std::string clipboard;
  for (auto _ : state) {
    box.handle_key(KeyEvent{Key::Char, 'x', {}}, clipboard);
    box.handle_key(KeyEvent{Key::Backspace, 0, {}}, clipboard);
  }
  benchmark::DoNotOptimize(box.text().data());
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TypeAtStartOfFullText);

// Ctrl+End from the top, and Ctrl+Home back.
void BM_CtrlEndOnFullText(benchmark::State& state) {
  TextArea box = full_box(TextArea::kMaxText);
  std::string clipboard;
  for (auto _ : state) {
    box.handle_key(kCtrlEnd, clipboard);
    box.handle_key(kCtrlHome, clipboard);
  }
  benchmark::DoNotOptimize(box.cursor_offset());
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CtrlEndOnFullText);

void BM_PageDownOnFullText(benchmark::State& state) {
  TextArea box = full_box(TextArea::kMaxText);
  std::string clipboard;
  for (auto _ : state) {
    if (box.cursor_offset() == box.text().size()) {
      box.handle_key(kCtrlHome, clipboard);
    }
    box.handle_key(KeyEvent{Key::PageDown, 0, {}}, clipboard);
  }
  benchmark::DoNotOptimize(box.cursor_offset());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageDownOnFullText);

// Drawing with the view in the middle of the text and a selection over part of it.
void BM_DrawBox39x21(benchmark::State& state) {
  TextArea box = full_box(TextArea::kMaxText);
  std::string clipboard;
  for (int i = 0; i < 30; ++i) {
    box.handle_key(KeyEvent{Key::PageDown, 0, {}}, clipboard);
  }
  box.handle_key(KeyEvent{Key::Down, 0, {.shift = true}}, clipboard);
  CellGrid grid(80, 25);
  for (auto _ : state) {
    box.draw(grid, true);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawBox39x21);

}  // namespace
}  // namespace bootduet::forms
