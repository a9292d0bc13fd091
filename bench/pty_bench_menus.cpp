// What each menu command costs on the wire: BOOTDUET on an 80x25 pseudo-terminal under strace,
// the write calls and bytes it makes from the command's first key until the screen settles.
// Restore All on the starting layout (nothing on screen changes), Maximize AUTOEXEC.BAT, Restore
// All back, and opening and closing the About box. It reports; it never fails on a figure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pty_measure.h"
#include "bench/sample_tree.h"

namespace bootduet::bench {
namespace {

using std::chrono::milliseconds;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr milliseconds kFrameQuiet{300};
// strace slows every write a little; a longer quiet keeps a command's frames together.
constexpr milliseconds kCommandQuiet{150};
constexpr milliseconds kLimit{10000};

struct Command {
  std::string what;
  std::vector<std::string> keys;  // sent one after the other, each answered before the next
  std::string target;
};

// A write call strace logged: when it started (seconds since the epoch) and the bytes written.
// Writes to standard error are not the terminal's.
struct Write {
  double at = 0;
  long bytes = 0;
};

std::vector<Write> logged_writes(const std::filesystem::path& log) {
  std::vector<Write> writes;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string call = line.substr(space + 1);
    if (call.rfind("write(", 0) != 0 || call.rfind("write(2,", 0) == 0) continue;
    const auto equals = call.rfind("= ");  // strace pads before it
    if (equals == std::string::npos) continue;
    const long n = std::atol(call.c_str() + equals + 2);
    if (n > 0) writes.push_back(Write{std::atof(line.c_str()), n});
  }
  return writes;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string find_strace() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/strace";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

int run(const std::string& bootduet, const std::filesystem::path& samples) {
  const std::string strace = find_strace();
  if (strace.empty()) {
    std::printf("menu commands: strace not found, write calls not counted\n");
    return 0;
  }
  SampleTree sample(samples);
  // Beside the tree rather than in it, so the editor's directory holds only its two files.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("bootduet-writes-" + std::to_string(::getpid()));
  std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color",
                                  "HOME=/nonexistent"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  const Launch launch{{strace, "-qq", "-ttt", "-s", "0", "-e", "trace=write", "-e", "signal=none",
                       "-o", log.string(), "--", bootduet, sample.dir().string()},
                      env,
                      sample.dir().string(),
                      kColumns,
                      kRows};
  PtySession session(launch);
  ScreenModel screen(kColumns, kRows);
  const FrameResult first = measure_first_frame(
      session, screen,
      [](const ScreenModel& s) {
        return s.row(23).find("AUTOEXEC.BAT") != std::string::npos &&
               s.row(23).find("CONFIG.SYS") != std::string::npos;
      },
      kFrameQuiet, kLimit);
  if (!first.settled) {
    std::printf("menu commands: the first frame never settled\n");
    session.kill_and_reap();
    return 1;
  }

  const Command commands[] = {
      {"Restore All, starting layout", {"\x1bw", "r"}, "<= 2 writes, <= 600 B"},
      {"Maximize AUTOEXEC.BAT", {"\x1bw", "a"}, "<= 2 writes"},
      {"Restore All after it", {"\x1bw", "r"}, ""},
      {"About open",
       {"\x1b"
        "f",
        "b"},
       ""},
      {"About close", {"\r"}, ""},
  };
  struct Window {
    double from = 0;
    double to = 0;
    std::size_t seen = 0;  // bytes the terminal read
  };
  std::vector<Window> windows;
  for (const Command& command : commands) {
    Window w{now_seconds(), 0, 0};
    for (const std::string& keys : command.keys) {
      w.seen += measure_key(session, screen, keys, kCommandQuiet).bytes;
    }
    w.to = now_seconds();
    windows.push_back(w);
  }
  measure_key(session, screen,
              "\x1b"
              "f",
              kCommandQuiet);
  measure_key(session, screen, "x", kCommandQuiet);
  if (!session.wait_exit(milliseconds(3000))) session.kill_and_reap();

  // strace buffers its log: it is read once the program has ended.
  const std::vector<Write> writes = logged_writes(log);
  std::printf("\nMenu commands: 80x25 pty under strace, from the first key until settled\n\n");
  std::printf("%-32s %7s %8s  %s\n", "command", "writes", "bytes", "target");
  for (std::size_t i = 0; i < windows.size(); ++i) {
    long calls = 0;
    long bytes = 0;
    for (const Write& w : writes) {
      if (w.at >= windows[i].from && w.at < windows[i].to) {
        ++calls;
        bytes += w.bytes;
      }
    }
    std::printf("%-32s %7ld %8ld  %s\n", commands[i].what.c_str(), calls, bytes,
                commands[i].target.c_str());
    if (static_cast<long>(windows[i].seen) != bytes) {
      std::printf("  (the terminal read %zu bytes)\n", windows[i].seen);
    }
  }
  std::filesystem::remove(log);
  return 0;
}

}  // namespace
}  // namespace bootduet::bench

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pty_bench_menus BOOTDUET SAMPLES_DIR\n");
    return 2;
  }
  return bootduet::bench::run(std::filesystem::absolute(argv[1]).string(),
                              std::filesystem::absolute(argv[2]));
}
