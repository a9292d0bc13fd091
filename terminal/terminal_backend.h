// The real display: the forms' screen shown on the controlling terminal in raw mode on its
// alternate screen, with keys, mouse, pastes and resizes read back as events.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "forms/screen/backend.h"
#include "terminal/ansi_writer.h"
#include "terminal/input_decoder.h"
#include "terminal/raw_mode.h"
#include "terminal/terminal_caps.h"

namespace bootduet::host {
class SignalListener;
}

namespace bootduet::terminal {

class TerminalRestore;

// The most of a terminal the screen uses: cells beyond are not drawn, so memory stays bounded
// whatever size the terminal reports.
inline constexpr int kMaxScreenColumns = 1000;
inline constexpr int kMaxScreenRows = 1000;

struct TerminalOptions {
  std::string device = "/dev/tty";   // tests open a pseudo-terminal instead
  std::optional<TerminalCaps> caps;  // judged from the environment at open() when empty
};

class TerminalBackend : public forms::Backend {
 public:
  TerminalBackend();
  explicit TerminalBackend(TerminalOptions options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void open() override;
  bool is_open() const override { return fd_ >= 0; }
  // While closed: the terminal's size as it is now, so forms can be laid out before showing.
  forms::Size size() const override;
  void present(const forms::CellGrid& grid, const forms::Cursor& cursor) override;
  std::optional<forms::Event> wait_event(std::optional<std::chrono::milliseconds> timeout) override;
  // Reads what the terminal has already sent, without waiting, and says whether it made an event.
  bool input_pending() override;
  void bell() override;
  void close(forms::ScreenEnd end) override;

  const TerminalCaps& caps() const { return caps_; }

 private:
  void write_all(std::string_view bytes);  // raises 57 when the terminal cannot take them
  bool write_quietly(std::string_view bytes) noexcept;
  forms::Size query_size() const;
  std::string settings_reset_bytes() const;  // colours, cursor shape, autowrap, cursor shown
  std::optional<forms::Event> read_input(short revents);
  // The next decoded event; Ctrl+L is taken here and repaints.
  std::optional<forms::Event> next_event();
  // Acts on the signals the loop was sent; true when the screen size may have changed. An ending
  // signal gives the display back and throws forms::EndRequested.
  bool handle_signals();
  // Job control: the terminal given back as it was found, then taken again after the stop.
  void give_back();
  void take_again(bool settings_given_back);
  // Every cell of the last frame sent afresh: what the terminal shows is not trusted.
  void repaint();

  TerminalOptions options_;
  int fd_ = -1;
  RawMode raw_;
  std::unique_ptr<host::SignalListener> signals_;
  std::unique_ptr<TerminalRestore> restore_;
  TerminalCaps caps_;
  AnsiWriter writer_{TerminalCaps{}};
  InputDecoder decoder_;
  std::optional<forms::Event> lookahead_;  // decoded by input_pending, handed out by the next wait
  std::chrono::steady_clock::time_point last_input_{};
  forms::Size size_{};
  bool presented_ = false;
  bool hung_up_ = false;  // no input will ever come again
};

}  // namespace bootduet::terminal
