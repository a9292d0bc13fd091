#include "bench/output_cases.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "bench/pty_measure.h"
#include "bench/sample_tree.h"

namespace bootduet::bench {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds kFrameQuiet{200};
constexpr milliseconds kKeyQuiet{30};
constexpr milliseconds kLimit{10000};
constexpr std::size_t kPasteBytes = 30000;
constexpr int kMoves = 400;  // cursor moves whose CPU time is averaged

const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kEnd = "\x1b[F";

struct Size {
  int columns;
  int rows;
};
constexpr Size kSmall{80, 25};
constexpr Size kLarge{200, 60};

// How one editor is started and recognised, and its keys for the commands measured.
struct Editor {
  std::string name;
  std::function<std::vector<std::string>(const std::string& program, const fs::path& dir)> argv;
  std::function<bool(const ScreenModel&, Size)> up;
  std::vector<std::string> about;     // opens the About box, or the nearest dialog
  std::vector<std::string> maximize;  // gives the first file the whole screen, if it can
};

Editor bootduet_editor() {
  return {"bootduet",
          [](const std::string& program, const fs::path& dir) {
            return std::vector<std::string>{program, dir.string()};
          },
          [](const ScreenModel& s, Size) {
            return s.contains("Edit CONFIG.SYS and AUTOEXEC.BAT Files") &&
                   s.row(23).find("CONFIG.SYS") != std::string::npos;
          },
          {"\x1b"
           "f",
           "b"},
          {"\x1bw", "a"}};
}

Editor nano_editor() {
  return {
      "nano",
      [](const std::string& program, const fs::path&) {
        return std::vector<std::string>{program, "--ignorercfiles", "AUTOEXEC.BAT", "CONFIG.SYS"};
      },
      [](const ScreenModel& s, Size size) {
        return s.row(0).find("AUTOEXEC.BAT") != std::string::npos &&
               s.row(size.rows - 1).find("^X") != std::string::npos;
      },
      {"\x07"},  // its help text: nano has no About box
      {}};       // nano always shows one file on the whole screen
}

std::vector<std::string> child_env() {
  std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  env.push_back("HOME=/nonexistent");
  return env;
}

// One editor on a pseudo-terminal, up to its first frame; killed at the end, since a paste
// or a typed key would make it ask about saving.
class Run {
 public:
  Run(const Editor& editor, const std::string& program, const fs::path& dir, Size size)
      : session_(
            Launch{editor.argv(program, dir), child_env(), dir.string(), size.columns, size.rows}),
        screen_(size.columns, size.rows) {
    first_ = measure_first_frame(
        session_, screen_, [&](const ScreenModel& s) { return editor.up(s, size); }, kFrameQuiet,
        kLimit);
  }
  ~Run() { session_.kill_and_reap(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const FrameResult& first_frame() const { return first_; }
  PtySession& session() { return session_; }
  ScreenModel& screen() { return screen_; }

  KeyResult key(const std::string& keys) { return measure_key(session_, screen_, keys, kKeyQuiet); }
  void keys(const std::string& keys, int times) {
    for (int i = 0; i < times; ++i) key(keys);
  }
  // Sends `keys` and reads until the reply has come and a short pause followed, without the
  // longer quiet window of measure_key: for many keys in a row.
  void quick_key(const std::string& keys) {
    session_.send(keys);
    milliseconds wait{1000};
    while (std::optional<Chunk> chunk = session_.read(wait)) {
      session_.send(screen_.feed(chunk->bytes));
      wait = milliseconds(2);
    }
  }

 private:
  PtySession session_;
  ScreenModel screen_;
  FrameResult first_;
};

// CPU time the process has used, in nanoseconds, from the scheduler's own accounting.
long long cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

struct Paste {
  std::size_t bytes = 0;
  double ms = 0;
};

struct Figures {
  bool ok = false;
  FrameResult large_frame;
  Paste paste;
  double move_us_small = 0;
  double move_us_large = 0;
  KeyStats long_right;
  KeyStats long_typing;
  KeyStats box_scroll;
  KeyResult about;
};

// Lines of 60 bytes typed as the terminal sends a paste without bracketed-paste markers: the
// bytes themselves, each line ended by CR as the Enter key sends it.
std::string raw_paste(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    std::string row = "SET PASTED" + std::to_string(line) + "=";
    row.resize(59, static_cast<char>('a' + line % 26));
    text += row + "\r";
  }
  text.resize(bytes);
  return text;
}

Paste measure_paste(Run& run) {
  Paste result;
  const std::string text = raw_paste(kPasteBytes);
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  const auto take = [&](const Chunk& chunk) {
    result.bytes += chunk.bytes.size();
    last = chunk.at;
    run.session().send(run.screen().feed(chunk.bytes));
  };
  // Written as fast as the program takes it while its output is read: a blocking write could
  // wait on a program that itself waits for its output to be read.
  const int fd = run.session().master_fd();
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < text.size() && !run.session().closed()) {
    pollfd p{fd, static_cast<short>(POLLIN | POLLOUT), 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & POLLIN) {
      if (std::optional<Chunk> chunk = run.session().read(milliseconds(0))) take(*chunk);
    }
    if (p.revents & POLLOUT) {
      const ssize_t n =
          ::write(fd, text.data() + sent, std::min<std::size_t>(256, text.size() - sent));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  for (const Chunk& chunk : read_until_quiet(run.session(), milliseconds(300), milliseconds(60000)))
    take(chunk);
  result.ms = std::chrono::duration<double, std::milli>(last - start).count();
  return result;
}

// Left and Right in turn in the middle of a line: the cursor moves, nothing else changes.
double move_us(const Editor& editor, const std::string& program, const fs::path& samples,
               Size size) {
  SampleTree tree(samples);
  Run run(editor, program, tree.dir(), size);
  if (!run.first_frame().settled) return -1;
  run.keys(kDown, 3);
  run.keys(kRight, 18);
  for (int i = 0; i < 20; ++i) run.quick_key(i % 2 ? kLeft : kRight);
  const long long before = cpu_ns(run.session().pid());
  for (int i = 0; i < kMoves; ++i) run.quick_key(i % 2 ? kLeft : kRight);
  const long long after = cpu_ns(run.session().pid());
  if (before < 0 || after < before) return -1;
  return static_cast<double>(after - before) / kMoves / 1000.0;
}

Figures measure(const Editor& editor, const std::string& program, const fs::path& samples) {
  Figures f;
  {
    SampleTree tree(samples);
    Run run(editor, program, tree.dir(), kLarge);
    f.large_frame = run.first_frame();
    if (!f.large_frame.settled) return f;
  }
  {
    SampleTree tree(samples);
    Run run(editor, program, tree.dir(), kSmall);
    if (!run.first_frame().settled) return f;
    f.paste = measure_paste(run);
  }
  f.move_us_small = move_us(editor, program, samples, kSmall);
  f.move_us_large = move_us(editor, program, samples, kLarge);
  {
    // A 2000-byte line first: along it past the box's right edge, then typing at its end.
    SampleTree tree(samples);
    std::string line = "REM ";
    for (int i = 0; line.size() < 2000; ++i) line += static_cast<char>('a' + i % 26);
    std::ofstream(tree.dir() / "AUTOEXEC.BAT", std::ios::binary | std::ios::trunc)
        << line << "\r\nPATH C:\\DOS\r\nSET TEMP=C:\\TEMP\r\n";
    Run run(editor, program, tree.dir(), kSmall);
    if (!run.first_frame().settled) return f;
    for (int i = 0; i < 200; ++i) f.long_right.add(run.key(kRight));
    run.key(kEnd);
    for (int i = 0; i < 40; ++i) f.long_typing.add(run.key("x"));
  }
  {
    // A full box given the whole screen where the editor can: down past its last row.
    SampleTree tree(samples);
    tree.fill_autoexec(32767);
    Run run(editor, program, tree.dir(), kSmall);
    if (!run.first_frame().settled) return f;
    for (const std::string& keys : editor.maximize) run.key(keys);
    run.keys(kDown, kSmall.rows);
    for (int i = 0; i < 20; ++i) f.box_scroll.add(run.key(kDown));
  }
  {
    SampleTree tree(samples);
    Run run(editor, program, tree.dir(), kSmall);
    if (!run.first_frame().settled) return f;
    for (const std::string& keys : editor.about) {
      const KeyResult step = run.key(keys);
      f.about.bytes += step.bytes;
      f.about.latency_ms += step.latency_ms;
    }
  }
  f.ok = true;
  return f;
}

std::string fixed(double value, int decimals) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

void row(const std::string& what, const std::string& ours, const std::string& theirs,
         const std::string& ratio, const std::string& target) {
  std::printf("%-40s %12s %12s %9s  %s\n", what.c_str(), ours.c_str(), theirs.c_str(),
              ratio.c_str(), target.c_str());
}

void print(const Figures& ours, const std::optional<Figures>& nano) {
  const bool have_nano = nano && nano->ok;
  // One measure: both figures, their ratio, and the target judged on the ratio or on ours.
  const auto line = [&](const std::string& what, double mine,
                        const std::function<double(const Figures&)>& get, int decimals,
                        const std::string& target = "",
                        const std::function<bool(double, double)>& met = nullptr) {
    const double theirs = have_nano ? get(*nano) : 0;
    const bool comparable = have_nano && theirs > 0;
    std::string judged;
    if (met) {
      const bool needs_nano = target.find("nano") != std::string::npos;
      judged = !ours.ok || (needs_nano && !comparable) ? "not measured"
                                                       : (met(mine, theirs) ? "met" : "MISSED");
    }
    row(what, fixed(mine, decimals), have_nano ? fixed(theirs, decimals) : "-",
        comparable ? fixed(mine / theirs, 2) + "x" : "-",
        target.empty() ? "" : target + (judged.empty() ? "" : ": " + judged));
  };
  std::printf("\nOutput cases: TERM=xterm-256color, LANG=C.UTF-8; 80x25 unless said\n\n");
  row("measure", "bootduet", have_nano ? "nano" : "nano n/a", "ratio", "target");
  line(
      "first frame 200x60, bytes", static_cast<double>(ours.large_frame.bytes),
      [](const Figures& f) { return static_cast<double>(f.large_frame.bytes); }, 0, "<= 2x nano",
      [](double a, double b) { return a <= 2 * b; });
  line(
      "first frame 200x60, ms", ours.large_frame.ms,
      [](const Figures& f) { return f.large_frame.ms; }, 2);
  line(
      "raw paste 30 KB, bytes", static_cast<double>(ours.paste.bytes),
      [](const Figures& f) { return static_cast<double>(f.paste.bytes); }, 0, "<= 2x nano",
      [](double a, double b) { return a <= 2 * b; });
  line(
      "raw paste 30 KB, ms", ours.paste.ms, [](const Figures& f) { return f.paste.ms; }, 1,
      "<= 2x nano", [](double a, double b) { return a <= 2 * b; });
  line(
      "cursor move CPU 80x25, us/key", ours.move_us_small,
      [](const Figures& f) { return f.move_us_small; }, 1);
  line(
      "cursor move CPU 200x60, us/key", ours.move_us_large,
      [](const Figures& f) { return f.move_us_large; }, 1, "<= 1.2x nano",
      [](double a, double b) { return a <= 1.2 * b; });
  line(
      "  growth 200x60 / 80x25", ours.move_us_large / ours.move_us_small,
      [](const Figures& f) { return f.move_us_large / f.move_us_small; }, 2);
  line(
      "long line: Right along it (x200), B/key", ours.long_right.bytes_per_key(),
      [](const Figures& f) { return f.long_right.bytes_per_key(); }, 1, "<= 40",
      [](double a, double) { return a <= 40; });
  line(
      "long line: typing at its end (x40), B/key", ours.long_typing.bytes_per_key(),
      [](const Figures& f) { return f.long_typing.bytes_per_key(); }, 1, "<= 40",
      [](double a, double) { return a <= 40; });
  line(
      "scroll in a full box (x20), B/key", ours.box_scroll.bytes_per_key(),
      [](const Figures& f) { return f.box_scroll.bytes_per_key(); }, 1, "(maximized)");
  line(
      "About open, bytes", static_cast<double>(ours.about.bytes),
      [](const Figures& f) { return static_cast<double>(f.about.bytes); }, 0,
      have_nano ? "(nano: ^G help)" : "");
  if (!ours.ok) std::printf("\nbootduet: a case never settled; later figures are missing\n");
  if (nano && !nano->ok) std::printf("\nnano: a case never settled; later figures are missing\n");
}

}  // namespace

void run_output_cases(const OutputCaseOptions& options) {
  const Figures ours = measure(bootduet_editor(), options.bootduet, options.samples);
  std::optional<Figures> nano;
  if (!options.nano.empty()) nano = measure(nano_editor(), options.nano, options.samples);
  print(ours, nano);
}

}  // namespace bootduet::bench
