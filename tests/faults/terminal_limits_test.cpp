// The editor against a terminal that misbehaves: a window of absurd size under a memory limit,
// foreign output written over the screen, and a locale without UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/faults/bootduet_pty.h"
#include "tests/support/scratch_dir.h"

namespace bootduet::pty {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for itself, so only the resident memory
// can be checked, and it weighs every allocation down.
constexpr const char* kLimit = "true";
constexpr long kMostKib = 400 * 1024;
#else
// 512 MiB of address space: a grid as large as the window would need gigabytes.
constexpr const char* kLimit = "ulimit -v 524288";
constexpr long kMostKib = 100 * 1024;
#endif

TEST(TerminalLimits, AHugeWindowRunsInBoundedMemory) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  // No screen model: one of this size would take gigabytes itself.
  Launch launch = bootduet_launch(tree.root(), {tree.root().string()}, 65535, 65535);
  launch.argv.insert(launch.argv.begin(),
                     {"/bin/sh", "-c", std::string(kLimit) + " && exec \"$0\" \"$@\""});
  PtySession session(launch);
  std::string output;
  const auto read_until = [&](const std::string& text) {
    const Clock::time_point until = Clock::now() + 10s;
    while (output.find(text) == std::string::npos && Clock::now() < until && !session.closed()) {
      if (auto chunk = session.read(50ms)) output += chunk->bytes;
    }
    return output.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until("Edit CONFIG.SYS and AUTOEXEC.BAT Files"));
  read_until_quiet(session, 150ms, 5s);
  EXPECT_LT(session.peak_rss_kib(), kMostKib);

  session.send(
      "\x1b"
      "f");
  read_until_quiet(session, 150ms, 5s);
  session.send("x");
  EXPECT_TRUE(exited_with_zero(session.wait_exit(5s)));
}

TEST(TerminalLimits, CtrlLRepaintsOverForeignOutput) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));

  // What `write` or `wall` would put on the terminal: text that scrolls the screen.
  const int other = ::open(run.session().slave_name().c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(other, 0);
  std::string message;
  for (int i = 0; i < 30; ++i)
    message += "\r\nMessage from root@host: FOREIGN TEXT " + std::to_string(i);
  ASSERT_EQ(::write(other, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ::close(other);
  ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("FOREIGN TEXT"); }));
  ASSERT_FALSE(shows_editor(run.screen()));

  run.send("\x0c");
  EXPECT_TRUE(run.wait_for(
      [](const ScreenModel& s) { return shows_editor(s) && !s.contains("FOREIGN TEXT"); }));
  EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
}

TEST(TerminalLimits, HostileInputNeverReachesTheTextAndKeysWorkAfterIt) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  // A colour reply, a DCS and an 8-bit CSI, then a key.
  run.send(
      "\x1b]11;rgb:0000/0000/0000\x07\x1bP1$r0m\x1b\\\xc2\x9b"
      "1;5AQ");
  ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("Q@ECHO OFF"); }));
  EXPECT_FALSE(run.screen().contains("rgb"));
  // A paste whose end marker never comes: after the paste wait it is typed in, and keys work.
  run.send("\x1b[200~hello");
  ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("Qhello@ECHO OFF"); }));
  run.send("Z");
  EXPECT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("QhelloZ@ECHO OFF"); }));
}

// Control strings past any length, and one that a slow link holds back for 200 ms in the middle:
// none of their bytes reaches the file, and the key after each is typed.
TEST(TerminalLimits, LongAndPausedControlStringsNeverReachTheFile) {
  test_support::ScratchDir tree;
  write_small_files(tree);
  BootduetRun run(tree.root(), {tree.root().string()});
  ASSERT_TRUE(run.wait_for(shows_editor));
  std::string clipboard;
  for (int i = 0; clipboard.size() < 5000; ++i) clipboard += "QUJD"[i % 4];
  run.send("\x1b]52;c;" + clipboard + "\x07Q");
  run.send("\x1bP1$r" + std::string(10240, 'd') + "\x1b\\R");
  run.send("\x1b]2;" + std::string(100, 't'));
  std::this_thread::sleep_for(200ms);
  run.send(std::string(100, 'u') + "\x07S");
  ASSERT_TRUE(run.wait_for([](const ScreenModel& s) { return s.contains("QRS@ECHO OFF"); }));
  run.send(
      "\x1b"
      "fs");
  run.settle();
  EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
  EXPECT_EQ(tree.read("AUTOEXEC.BAT"), "QRS" + std::string(kSmallAutoexec) + "\r\n");
}

// The column of a vertical scroll bar: its up arrow, then the thumb at the top (the box shows the
// start of its text), then the trough.
bool shows_thumb_on_trough(const ScreenModel& screen) {
  for (int y = 0; y + 2 < screen.rows(); ++y) {
    const std::string row = screen.row(y);
    for (std::size_t x = 0; x < row.size(); ++x) {
      if (row[x] == '^' && screen.row(y + 1)[x] == '#' && screen.row(y + 2)[x] == ':') return true;
    }
  }
  return false;
}

TEST(TerminalLimits, WithoutUtf8TheScrollBarThumbStandsOutFromItsTrough) {
  test_support::ScratchDir tree;
  std::string autoexec;
  for (int i = 0; i < 60; ++i) autoexec += "REM line " + std::to_string(i) + "\r\n";
  tree.write("AUTOEXEC.BAT", autoexec);
  tree.write("CONFIG.SYS", kSmallConfig);
  BootduetRun run(tree.root(), {tree.root().string()}, 80, 25, "C");
  ASSERT_TRUE(run.wait_for(shows_editor));
  run.settle();
  std::string picture;
  for (int y = 0; y < run.screen().rows(); ++y) picture += run.screen().row(y) + "\n";
  EXPECT_TRUE(shows_thumb_on_trough(run.screen())) << picture;
  EXPECT_EQ(run.output().find("\xe2"), std::string::npos) << "no UTF-8 under LANG=C";
  EXPECT_TRUE(exited_with_zero(run.exit_by_menu()));
}

}  // namespace
}  // namespace bootduet::pty
