#include "forms/terminal/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/signals.h"
#include "errors/run_time_error.h"

namespace bootduet::forms {

namespace {

using Clock = std::chrono::steady_clock;

// Alternate screen, no autowrap (the writer never relies on it, and a last-column cell must
// not scroll), cursor hidden until a frame shows it, mouse clicks, drags and SGR reports,
// bracketed paste.
constexpr std::string_view kEnterBytes =
    "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h";
constexpr std::string_view kModesOffBytes = "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";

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

// The window size of a terminal; the PC's 80 x 25 when it does not say.
Size size_of(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return Size{};
  return {ws.ws_col, ws.ws_row};
}

int remaining_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

}  // namespace

TerminalBackend::~TerminalBackend() {
  close(ScreenEnd::Restore);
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
  if (!::isatty(fd) || !raw_.enter(fd)) {
    ::close(fd);
    throw RunTimeError(err::kDeviceUnavailable);
  }
  fd_ = fd;
  lookahead_.reset();
  caps_ = options_.caps.value_or(caps_from_environment());
  writer_ = AnsiWriter(caps_);
  decoder_ = InputDecoder(caps_.utf8);
  presented_ = false;
  hung_up_ = false;
  resize_.install();  // without it the screen simply does not follow a resize
  size_ = query_size();
  // A fatal signal from here on still gives the user a usable terminal.
  std::string signal_reset(kModesOffBytes);
  signal_reset += kLeaveAlternate;
  signal_reset += settings_reset_bytes();
  dos::set_terminal_restore(fd_, raw_.saved(), signal_reset);
  try {
    write_all(kEnterBytes);
  } catch (...) {
    close(ScreenEnd::Restore);
    throw;
  }
}

Size TerminalBackend::query_size() const {
  return size_of(fd_);
}

Size TerminalBackend::size() const {
  if (is_open()) return size_;
  const int fd = ::open(options_.device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Size{};
  const Size size = size_of(fd);
  ::close(fd);
  return size;
}

void TerminalBackend::present(const CellGrid& grid, const Cursor& cursor) {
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
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p {
        fd_, POLLOUT, 0
      };
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<Event> TerminalBackend::read_input(short revents) {
  char buffer[4096];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    last_input_ = Clock::now();
    return decoder_.next();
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
  lookahead_ = decoder_.next();
  if (lookahead_) return true;
  struct pollfd fds[2] = {{fd_, POLLIN, 0}, {resize_.fd(), POLLIN, 0}};
  const int ready = ::poll(fds, resize_.fd() >= 0 ? 2 : 1, 0);
  if (ready <= 0) return false;
  if (resize_.fd() >= 0 && (fds[1].revents & POLLIN)) return true;  // the wait reports it
  // Bytes that make no event yet (half a sequence, a lone ESC) leave the frame to be shown.
  if (fds[0].revents) lookahead_ = read_input(fds[0].revents);
  return lookahead_.has_value();
}

std::optional<Event> TerminalBackend::wait_event(std::optional<std::chrono::milliseconds> timeout) {
  if (lookahead_) return std::exchange(lookahead_, std::nullopt);
  if (!is_open() || hung_up_) return std::nullopt;
  if (auto e = decoder_.next()) return e;
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(start + *timeout) : std::nullopt;

  while (true) {
    const auto now = Clock::now();
    if (decoder_.pending_escape() && now >= last_input_ + kEscapeWait) {
      decoder_.flush_timeout();
      if (auto e = decoder_.next()) return e;
    }
    int wait = -1;
    if (deadline) wait = remaining_ms(now, *deadline);
    if (decoder_.pending_escape()) {
      const int escape_wait = remaining_ms(now, last_input_ + kEscapeWait);
      wait = wait < 0 ? escape_wait : std::min(wait, escape_wait);
    }

    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {resize_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, resize_.fd() >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) throw RunTimeError(err::kDeviceIoError);
    if (ready > 0 && resize_.fd() >= 0 && (fds[1].revents & POLLIN)) {
      resize_.drain();
      // Terminals reflow or clear on a resize: what the writer believes is shown is gone.
      writer_.invalidate();
      size_ = query_size();
      return ResizeEvent{size_.width, size_.height};
    }
    if (ready > 0 && fds[0].revents) {
      if (auto e = read_input(fds[0].revents)) return e;
      if (hung_up_) return std::nullopt;
    }
    // A held ESC stays in the decoder for the next call to resolve.
    if (deadline && Clock::now() >= *deadline) return std::nullopt;
  }
}

void TerminalBackend::close(ScreenEnd end) {
  if (!is_open()) return;
  const dos::SignalBlock hold;  // the screen and the settings go back together
  std::string out(kModesOffBytes);
  out += kLeaveAlternate;
  switch (end) {
    case ScreenEnd::Restore:
      break;
    case ScreenEnd::Cleared:
      out += "\x1b[0;37;40m\x1b[2J\x1b[H";
      break;
    case ScreenEnd::KeepLast:
      if (presented_) {
        const CellGrid last = writer_.shown();
        Cursor cursor = writer_.shown_cursor();
        cursor.visible = true;
        cursor.x = std::clamp(cursor.x, 0, std::max(last.width() - 1, 0));
        cursor.y = std::clamp(cursor.y, 0, std::max(last.height() - 1, 0));
        writer_.invalidate();  // a full repaint, from the top-left
        out += writer_.frame(last, cursor);
      }
      break;
  }
  out += settings_reset_bytes();
  write_quietly(out);
  dos::clear_terminal_restore();
  raw_.restore();
  resize_.remove();
  ::close(fd_);
  fd_ = -1;
  presented_ = false;
}

}  // namespace bootduet::forms
