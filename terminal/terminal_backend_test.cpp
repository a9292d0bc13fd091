// The real backend on a pseudo-terminal: what it writes to the screen side and how it reads
// keys, resizes and a hang-up back.
#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "errors/run_time_error.h"

namespace bootduet::terminal {
namespace {

using namespace std::chrono_literals;

constexpr TerminalCaps kXterm{true, ColourDepth::Sixteen, CursorStyle::Decscusr};

std::optional<forms::Event> key(forms::Key k, forms::Modifiers mods = {}) {
  return forms::KeyEvent{k, 0, mods};
}

class Pty : public testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_col = 20;
    ws.ws_row = 4;
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, &ws), 0);
    device_ = name;
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  // Everything the program sent, once the line has been quiet for a moment.
  std::string screen_bytes() {
    std::string out;
    struct pollfd p {
      master_, POLLIN, 0
    };
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  TerminalOptions options() const { return {device_, kXterm}; }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  struct termios before_ {};
};

bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

TEST_F(Pty, OpenTakesTheScreenAndCloseGivesItBack) {
  TerminalBackend t(options());
  EXPECT_EQ(t.size(), (forms::Size{20, 4}));  // known before the screen is taken
  t.open();
  ASSERT_TRUE(t.is_open());
  EXPECT_EQ(t.size(), (forms::Size{20, 4}));
  // Alt's own setting saved before it is asked for as an ESC prefix.
  EXPECT_EQ(screen_bytes(),
            "\x1b[?1036s\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h"
            "\x1b[?2004h\x1b[?1036h");
  struct termios raw {};
  ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);

  t.close(forms::ScreenEnd::Restore);
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(screen_bytes(),
            "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r\x1b[?1049l"
            "\x1b[0m\x1b[0 q\x1b[?7h\x1b[?25h");
  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(same_settings(after, before_));
  t.close(forms::ScreenEnd::Restore);  // a second close does nothing
  EXPECT_EQ(screen_bytes(), "");
}

// Every end leaves the user's screen in the terminal's own colours: no colour of ours is set
// when it is cleared, and for a report the user's screen comes back as it was (cleared where
// the terminal has no second screen, so the last picture is not left under the report).
TEST_F(Pty, PresentSendsOneFrameAndEveryEndLeavesTheTerminalsOwnColours) {
  constexpr std::string_view kModesOff =
      "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r\x1b[?1049l";
  constexpr std::string_view kSettingsBack = "\x1b[0m\x1b[0 q\x1b[?7h\x1b[?25h";
  struct Case {
    forms::ScreenEnd end;
    bool alternate_screen;
    std::string_view between;  // after the modes are off, before the settings go back
  };
  const Case cases[] = {
      {forms::ScreenEnd::ForReport, true, ""},
      {forms::ScreenEnd::ForReport, false, "\x1b[0m\x1b[2J\x1b[H"},
      {forms::ScreenEnd::Cleared, true, "\x1b[0m\x1b[2J\x1b[H"},
      {forms::ScreenEnd::Restore, true, ""},
  };
  for (const Case& c : cases) {
    TerminalCaps caps = kXterm;
    caps.alternate_screen = c.alternate_screen;
    TerminalBackend t({device_, caps});
    t.open();
    screen_bytes();
    forms::CellGrid g(2, 1);
    g.put_text(0, 0, "hi", {15, 1});
    t.present(g, forms::Cursor{1, 0, true, forms::CursorShape::Underline});
    EXPECT_EQ(screen_bytes(), "\x1b[H\x1b[0;97;44mhi\r\x1b[C\x1b[3 q\x1b[?25h");
    t.close(c.end);
    EXPECT_EQ(screen_bytes(),
              std::string(kModesOff) + std::string(c.between) + std::string(kSettingsBack))
        << int(c.end) << " " << c.alternate_screen;
  }
}

TEST_F(Pty, InputPendingSaysWhetherAnEventIsWaitingWithoutWaiting) {
  TerminalBackend t(options());
  t.open();
  EXPECT_FALSE(t.input_pending());
  type("\x1b[1;5Cq");
  struct pollfd p {
    slave_, POLLIN, 0
  };
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_TRUE(t.input_pending());
  EXPECT_TRUE(t.input_pending()) << "asking twice takes nothing away";
  EXPECT_EQ(t.wait_event(0ms), key(forms::Key::Right, {.ctrl = true}));
  EXPECT_TRUE(t.input_pending()) << "the q came in the same read";
  EXPECT_EQ(t.wait_event(0ms), (forms::Event{forms::KeyEvent{forms::Key::Char, 'q', {}}}));
  EXPECT_FALSE(t.input_pending());

  // A lone ESC is no event until its wait has run out: the frame is not held back for it.
  type("\x1b");
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_FALSE(t.input_pending());
  EXPECT_EQ(t.wait_event(1s), key(forms::Key::Escape));

  // A Ctrl+L behind a key in the same read is the backend's own, never an event.
  type("a\x0c");
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_TRUE(t.input_pending());
  EXPECT_EQ(t.wait_event(0ms), (forms::Event{forms::KeyEvent{forms::Key::Char, 'a', {}}}));
  EXPECT_FALSE(t.input_pending()) << "the Ctrl+L is taken, not looked ahead as a key";
  EXPECT_EQ(t.wait_event(50ms), std::nullopt);

  // A signal that makes no event (a continue) does not hold the frame back either.
  ASSERT_EQ(::raise(SIGCONT), 0);
  EXPECT_FALSE(t.input_pending());
  EXPECT_EQ(t.wait_event(50ms), std::nullopt);
}

TEST_F(Pty, KeysArriveAsEventsAndALoneEscapeAfterItsWait) {
  TerminalBackend t(options());
  t.open();
  type("\x1b[1;5Cq");
  EXPECT_EQ(t.wait_event(1s), key(forms::Key::Right, {.ctrl = true}));
  EXPECT_EQ(t.wait_event(1s), (forms::Event{forms::KeyEvent{forms::Key::Char, 'q', {}}}));
  EXPECT_EQ(t.wait_event(20ms), std::nullopt);

  type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.wait_event(1s), key(forms::Key::Escape));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kEscapeWait);

  t.bell();
  EXPECT_EQ(screen_bytes(),
            "\x1b[?1036s\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h"
            "\x1b[?2004h\x1b[?1036h\a");
}

TEST_F(Pty, AKeySplitByASlowLinkWithinTheEscWaitIsStillOneKey) {
  TerminalBackend t(options());
  t.open();
  type("\x1b");
  std::thread link([this] {
    std::this_thread::sleep_for(100ms);  // the rest of Down comes 100 ms behind its ESC
    type("[B");
  });
  EXPECT_EQ(t.wait_event(1s), key(forms::Key::Down));
  link.join();
  EXPECT_EQ(t.wait_event(20ms), std::nullopt);
}

TEST_F(Pty, CtrlLSendsTheWholeLastFrameAgainWithTheModes) {
  TerminalBackend t(options());
  t.open();
  forms::CellGrid g(3, 2);
  g.put_text(0, 1, "hi", {15, 1});
  t.present(g, forms::Cursor{1, 1, true, forms::CursorShape::Underline});
  screen_bytes();
  t.present(g, forms::Cursor{1, 1, true, forms::CursorShape::Underline});
  ASSERT_EQ(screen_bytes(), "") << "an unchanged frame sends nothing";

  type("\x0c");
  EXPECT_EQ(t.wait_event(50ms), std::nullopt) << "Ctrl+L is not passed on";
  // The modes set again but not saved again: the saved ones are still the terminal's own.
  EXPECT_EQ(
      screen_bytes(),
      "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h"
      "\x1b[?1036h\x1b[H\x1b[0;37;40m   \n\r\x1b[97;44mhi\x1b[37;40m \r\x1b[C\x1b[3 q\x1b[?25h");
}

TEST_F(Pty, AHugeWindowIsUsedOnlyUpToTheScreenCap) {
  struct winsize ws {};
  ws.ws_col = 65535;
  ws.ws_row = 65535;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  TerminalBackend t(options());
  EXPECT_EQ(t.size(), (forms::Size{kMaxScreenColumns, kMaxScreenRows}));
  t.open();
  EXPECT_EQ(t.size(), (forms::Size{kMaxScreenColumns, kMaxScreenRows}));
}

TEST_F(Pty, AResizeIsAnEventAndRepaintsTheNextFrame) {
  TerminalBackend t(options());
  t.open();
  forms::CellGrid g(2, 1);
  t.present(g, forms::Cursor{});
  screen_bytes();

  struct winsize ws {};
  ws.ws_col = 30;
  ws.ws_row = 6;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  ::raise(SIGWINCH);  // the pty is not our controlling terminal, so send it ourselves
  ::raise(SIGWINCH);
  EXPECT_EQ(t.wait_event(1s), (forms::Event{forms::ResizeEvent{30, 6}}));
  EXPECT_EQ(t.wait_event(20ms), std::nullopt);  // two signals, one event
  EXPECT_EQ(t.size(), (forms::Size{30, 6}));
  t.present(g, forms::Cursor{});
  EXPECT_EQ(screen_bytes(), "\x1b[H\x1b[0;37;40m  \x1b[?25l");
}

TEST_F(Pty, AHangUpEndsTheInputAtOnceAndCloseStillSucceeds) {
  TerminalBackend t(options());
  t.open();
  ::close(master_);
  master_ = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.wait_event(5s), std::nullopt);
  // An unbounded wait must not block on a terminal that is gone.
  EXPECT_EQ(t.wait_event(std::nullopt), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  t.close(forms::ScreenEnd::Cleared);
  EXPECT_FALSE(t.is_open());
}

TEST_F(Pty, AHangUpFoundByAFrameEndsTheInputToo) {
  TerminalBackend t(options());
  t.open();
  ::close(master_);
  master_ = -1;
  forms::CellGrid g(2, 1);
  g.put_text(0, 0, "hi", {7, 0});
  // The terminal being gone is the end of the run whichever notices it first, not an error.
  EXPECT_NO_THROW(t.present(g, forms::Cursor{}));
  EXPECT_EQ(t.wait_event(std::nullopt), std::nullopt);
  t.close(forms::ScreenEnd::ForReport);
  EXPECT_FALSE(t.is_open());
}

TEST(TerminalBackend, NoTerminalIsError68) {
  for (const char* device : {"/dev/null", "/nonexistent/tty"}) {
    TerminalBackend t({device, kXterm});
    EXPECT_EQ(t.size(), (forms::Size{80, 25}));
    try {
      t.open();
      ADD_FAILURE() << device;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number(), err::kDeviceUnavailable) << device;
    }
    EXPECT_FALSE(t.is_open());
  }
}

}  // namespace
}  // namespace bootduet::terminal
