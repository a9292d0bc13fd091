// A tiny program for the tmux test: shows a fixed picture, writes each event it decodes on the
// screen, and on 'q' gives the screen back as its argument says (restore, cleared, report).
#include <string>
#include <string_view>

#include "terminal/terminal_backend.h"

namespace bootduet::terminal {
namespace {

std::string mods_text(const forms::Modifiers& m) {
  return std::string(m.shift ? "S" : "") + (m.alt ? "A" : "") + (m.ctrl ? "C" : "");
}

std::string describe(const forms::Event& event) {
  static constexpr std::string_view kKeys[] = {
      "Char", "Enter", "Tab",  "Backspace", "Escape", "Up",  "Down", "Left", "Right",
      "Home", "End",   "PgUp", "PgDn",      "Ins",    "Del", "F1",   "F2",   "F3",
      "F4",   "F5",    "F6",   "F7",        "F8",     "F9",  "F10",  "F11",  "F12"};
  if (const auto* k = std::get_if<forms::KeyEvent>(&event)) {
    std::string s(kKeys[static_cast<int>(k->key)]);
    if (k->key == forms::Key::Char) s += " " + std::to_string(k->ch);
    return s + " " + mods_text(k->mods);
  }
  if (const auto* m = std::get_if<forms::MouseEvent>(&event)) {
    return "Mouse " + std::to_string(int(m->action)) + " " + std::to_string(int(m->button)) + " " +
           std::to_string(m->x) + "," + std::to_string(m->y);
  }
  if (const auto* p = std::get_if<forms::PasteEvent>(&event)) return "Paste " + p->bytes;
  const auto& r = std::get<forms::ResizeEvent>(event);
  return "Resize " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

forms::CellGrid picture(forms::Size size, std::string_view last_event) {
  forms::CellGrid g(size.width, size.height, forms::Cell{' ', {7, 0}});
  g.put_text(0, 0, "\xC9\xCD\xBB \x82\x0A", {14, 1});  // ╔═╗ é◙, yellow on blue
  g.put_text(0, 1, "\xC8\xCD\xBC", {15, 12});          // ╚═╝, white on light red
  g.put_text(0, 2, last_event, {7, 0});
  return g;
}

int run(std::string_view how) {
  const forms::ScreenEnd end = how == "cleared"  ? forms::ScreenEnd::Cleared
                               : how == "report" ? forms::ScreenEnd::ForReport
                                                 : forms::ScreenEnd::Restore;
  TerminalBackend terminal;
  terminal.open();
  forms::Size size = terminal.size();
  std::string last = "ready";
  const forms::Cursor cursor{2, 1, true, forms::CursorShape::Block};
  while (true) {
    terminal.present(picture(size, last), cursor);
    const auto event = terminal.wait_event(std::nullopt);
    if (!event) break;  // the terminal hung up: no key will ever come
    if (const auto* r = std::get_if<forms::ResizeEvent>(&*event)) size = {r->width, r->height};
    const auto* k = std::get_if<forms::KeyEvent>(&*event);
    if (k && k->key == forms::Key::Char && k->ch == 'q' && k->mods == forms::Modifiers{}) break;
    last = describe(*event);
  }
  terminal.close(end);
  return 0;
}

}  // namespace
}  // namespace bootduet::terminal

int main(int argc, char** argv) {
  return bootduet::terminal::run(argc > 1 ? argv[1] : "restore");
}
