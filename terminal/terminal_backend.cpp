#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors/run_time_error.h"
#include "host/signals.h"
#include "host/write_all.h"
#include "terminal/terminal_restore.h"

namespace bootduet::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// The terminal's own choice of how Alt is sent (xterm's metaSendsEscape), saved once each time
// the terminal is taken (XTSAVE) and given back with the other modes (XTRESTORE). Terminals
// that do not know the mode or the saving ignore both.
constexpr std::string_view kSaveModesBytes = "\x1b[?1036s";
// Alternate screen, no autowrap (the writer never relies on it, and a last-column cell must
// not scroll), cursor hidden until a frame shows it, mouse clicks, drags and SGR reports,
// bracketed paste, and Alt as an ESC prefix rather than an eighth bit, which in a UTF-8
// terminal is a typed letter (Alt+F as "æ").
constexpr std::string_view kEnterBytes =
    "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1036h";
constexpr std::string_view kModesOffBytes =
    "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r";
constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";
constexpr std::string_view kClearInOwnColours = "\x1b[0m\x1b[2J\x1b[H";

std::string_view shape_reset(CursorStyle style) {
  switch (style) {
    case CursorStyle::Decscusr:
      return "\x1b[0 q";
    case CursorStyle::LinuxConsole:
      return "\x1b[?0c";
    case CursorStyle::None:
      break;
  }
  return {};
}

// The window size of a terminal, up to the most the screen uses; the PC's 80 x 25 when it does
// not say.
forms::Size size_of(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return forms::Size{};
  return {std::min<int>(ws.ws_col, kMaxScreenColumns), std::min<int>(ws.ws_row, kMaxScreenRows)};
}

bool is_ctrl_l(const forms::Event& e) {
  return e == forms::Event{forms::KeyEvent{forms::Key::Char, 'l', {.ctrl = true}}};
}

// A start from the background waits stopped, as a job-control shell expects, until the shell
// brings it to the foreground. False when it cannot be stopped (no job control there).
bool wait_for_foreground(int fd) {
  while (true) {
    const pid_t owner = ::tcgetpgrp(fd);
    // Not the controlling terminal (tests open a pseudo-terminal of their own): no job control.
    if (owner < 0 || owner == ::getpgrp()) return true;
    if (!host::stop_process(SIGTTOU)) return false;
  }
}

int remaining_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

}  // namespace

TerminalBackend::TerminalBackend() : TerminalBackend(TerminalOptions{}) {}

TerminalBackend::TerminalBackend(TerminalOptions options) : options_(std::move(options)) {}

TerminalBackend::~TerminalBackend() {
  close(forms::ScreenEnd::Restore);
}

std::string TerminalBackend::settings_reset_bytes() const {
  std::string out = "\x1b[0m";
  out += shape_reset(caps_.cursor_style);
  out += "\x1b[?7h\x1b[?25h";
  return out;
}

void TerminalBackend::open() {
  if (is_open()) return;
  const int fd = ::open(options_.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw RunTimeError(err::kDeviceUnavailable);
  if (!::isatty(fd) || !wait_for_foreground(fd) || !raw_.enter(fd)) {
    ::close(fd);
    throw RunTimeError(err::kDeviceUnavailable);
  }
  fd_ = fd;
  lookahead_.reset();
  caps_ = options_.caps.value_or(caps_from_environment());
  writer_ = AnsiWriter(caps_);
  decoder_ = InputDecoder(caps_.utf8, caps_.eighth_bit_is_alt);
  presented_ = false;
  hung_up_ = false;
  // Stops, continues, resizes and ending signals come through here; without a pipe the screen
  // simply does not follow a resize.
  signals_ = std::make_unique<host::SignalListener>();
  size_ = query_size();
  // A fatal signal from here on still gives the user a usable terminal.
  std::string signal_reset(kModesOffBytes);
  signal_reset += kLeaveAlternate;
  signal_reset += settings_reset_bytes();
  restore_ = std::make_unique<TerminalRestore>(fd_, raw_.saved(), signal_reset);
  try {
    write_all(std::string(kSaveModesBytes) + std::string(kEnterBytes));
  } catch (...) {
    close(forms::ScreenEnd::Restore);
    throw;
  }
}

forms::Size TerminalBackend::query_size() const {
  return size_of(fd_);
}

forms::Size TerminalBackend::size() const {
  if (is_open()) return size_;
  const int fd = ::open(options_.device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return forms::Size{};
  const forms::Size size = size_of(fd);
  ::close(fd);
  return size;
}

void TerminalBackend::present(const forms::CellGrid& grid, const forms::Cursor& cursor) {
  if (!is_open() || hung_up_) return;
  const std::string bytes = writer_.frame(grid, cursor);
  presented_ = true;
  if (write_quietly(bytes)) return;
  // A terminal that hung up fails writes with EIO: the input ends, as when a read finds it.
  if (errno != EIO) throw RunTimeError(err::kDeviceIoError);
  hung_up_ = true;
}

void TerminalBackend::bell() {
  if (is_open()) write_quietly("\a");
}

void TerminalBackend::write_all(std::string_view bytes) {
  if (!write_quietly(bytes)) throw RunTimeError(err::kDeviceIoError);
}

bool TerminalBackend::write_quietly(std::string_view bytes) noexcept {
  // A terminal that is slow to take a frame is waited for in short steps, never given up on.
  return host::write_all(fd_, bytes,
                         {.retry_interrupted = true, .wait_for_room = true, .wait_limit_ms = 100});
}

std::optional<forms::Event> TerminalBackend::next_event() {
  while (auto e = decoder_.next()) {
    if (!is_ctrl_l(*e)) return e;
    repaint();
  }
  return std::nullopt;
}

void TerminalBackend::repaint() {
  if (!presented_ || hung_up_) return;
  const forms::CellGrid last = writer_.shown();
  const forms::Cursor cursor = writer_.shown_cursor();
  writer_.invalidate();
  // The modes too: whatever wrote over the screen may have reset them.
  std::string out(kEnterBytes);
  out += writer_.frame(last, cursor);
  write_quietly(out);
}

void TerminalBackend::give_back() {
  std::string out(kModesOffBytes);
  out += kLeaveAlternate;
  out += settings_reset_bytes();
  write_quietly(out);
  raw_.restore();
}

void TerminalBackend::take_again(bool settings_given_back) {
  // Continued in the background (the shell's bg): wait stopped for the foreground again.
  wait_for_foreground(fd_);
  if (settings_given_back) {
    // The modes were given back too; after a stop that could not be caught they are still ours,
    // and saving them again would lose the terminal's own.
    write_quietly(kSaveModesBytes);
    // The settings to give back are those the shell hands over now.
    if (raw_.enter(fd_)) restore_->set_saved(raw_.saved());
  } else {
    // Stopped by a signal that cannot be caught: the shell may have reset the terminal.
    const struct termios raw = raw_termios(raw_.saved());
    ::tcsetattr(fd_, TCSAFLUSH, &raw);
  }
  if (!presented_) {
    write_quietly(kEnterBytes);
    return;
  }
  repaint();
}

bool TerminalBackend::handle_signals() {
  bool resized = false;
  bool just_continued = false;
  while (const auto sig = signals_->next()) {
    switch (*sig) {
      case SIGWINCH:
        resized = true;
        break;
      case SIGTSTP:
        give_back();
        host::stop_process(SIGTSTP);
        take_again(true);
        just_continued = true;  // the SIGCONT that woke us is behind in the pipe
        if (query_size() != size_) resized = true;  // the window changed while we were away
        break;
      case SIGCONT:
        if (!just_continued) take_again(false);
        break;
      default:  // a signal that ends the run, once the entry point has kept the typing
        host::hold_ending_signals();
        close(forms::ScreenEnd::Restore);
        throw forms::EndRequested{*sig};
    }
  }
  return resized;
}

std::optional<forms::Event> TerminalBackend::read_input(short revents) {
  char buffer[4096];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    last_input_ = Clock::now();
    return next_event();
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  // The terminal hung up or failed: there is no more input to wait for, which the forms layer
  // takes as the end of the run rather than as an error of the program.
  if (n < 0 || (revents & (POLLHUP | POLLERR))) hung_up_ = true;
  return std::nullopt;
}

bool TerminalBackend::input_pending() {
  if (lookahead_) return true;
  if (!is_open() || hung_up_) return false;
  lookahead_ = next_event();  // a Ctrl+L among the bytes repaints here, as in the wait
  if (lookahead_) return true;
  // Signals are left to the wait: a stop or a continue makes no event, so the frame must go out
  // before them, and a resize brings a frame of its own.
  struct pollfd p {
    fd_, POLLIN, 0
  };
  if (::poll(&p, 1, 0) <= 0) return false;
  // Bytes that make no event yet (half a sequence, a lone ESC) leave the frame to be shown.
  lookahead_ = read_input(p.revents);
  return lookahead_.has_value();
}

std::optional<forms::Event> TerminalBackend::wait_event(
    std::optional<std::chrono::milliseconds> timeout) {
  if (lookahead_) return std::exchange(lookahead_, std::nullopt);
  if (!is_open() || hung_up_) return std::nullopt;
  if (auto e = next_event()) return e;
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(start + *timeout) : std::nullopt;

  while (true) {
    const auto now = Clock::now();
    // A lone ESC, an unfinished control string or a paste whose end never came.
    if (const auto idle = decoder_.idle_limit(); idle && now >= last_input_ + *idle) {
      decoder_.flush_timeout();
      if (auto e = next_event()) return e;
    }
    int wait = -1;
    if (deadline) wait = remaining_ms(now, *deadline);
    if (const auto idle = decoder_.idle_limit()) {
      const int idle_wait = remaining_ms(now, last_input_ + *idle);
      wait = wait < 0 ? idle_wait : std::min(wait, idle_wait);
    }

    const int signal_fd = signals_->fd();
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(fds, signal_fd >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) throw RunTimeError(err::kDeviceIoError);
    if (ready > 0 && signal_fd >= 0 && (fds[1].revents & POLLIN) && handle_signals()) {
      const forms::Size now_size = query_size();
      // Terminals reflow or clear on a resize: what the writer believes is shown is gone.
      writer_.invalidate();
      size_ = now_size;
      return forms::ResizeEvent{size_.width, size_.height};
    }
    if (ready > 0 && fds[0].revents) {
      if (auto e = read_input(fds[0].revents)) return e;
      if (hung_up_) return std::nullopt;
    }
    // A held ESC stays in the decoder for the next call to resolve.
    if (deadline && Clock::now() >= *deadline) return std::nullopt;
  }
}

void TerminalBackend::close(forms::ScreenEnd end) {
  if (!is_open()) return;
  const host::SignalBlock hold;  // the screen and the settings go back together
  std::string out(kModesOffBytes);
  out += kLeaveAlternate;
  switch (end) {
    case forms::ScreenEnd::Restore:
      break;
    case forms::ScreenEnd::Cleared:
      // The user's screen in the user's colours: no colour of ours is left set, so whatever
      // comes after shows as the terminal's own (a light terminal stays light).
      out += kClearInOwnColours;
      break;
    case forms::ScreenEnd::ForReport:
      // The user's screen comes back as it was, the cursor below what it shows, and the report
      // follows there, whole, in the terminal's own colours. Without a second screen the last
      // picture would stay under it: cleared instead.
      if (!caps_.alternate_screen) out += kClearInOwnColours;
      break;
  }
  out += settings_reset_bytes();
  write_quietly(out);
  restore_.reset();
  raw_.restore();
  signals_.reset();
  ::close(fd_);
  fd_ = -1;
  presented_ = false;
}

}  // namespace bootduet::terminal
