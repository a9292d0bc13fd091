// Work in proportion to what changed, measured on pseudo-terminals beside nano and vim in one
// run: the bytes of typing at the end of the longest line, the CPU of PgDn and of a cursor move
// on a small and a large screen, and the start-up with two full files against a program that
// draws one static frame. It reports; it never fails on a figure.
//   pty_bench_peers --bootduet PROGRAM --baseline-frame PROGRAM --samples DIR
//                   [--nano PROGRAM] [--vim PROGRAM] [--valgrind PROGRAM]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/pty_measure.h"
#include "bench/sample_tree.h"

namespace bootduet::bench {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr milliseconds kFrameQuiet{200};
constexpr milliseconds kKeyQuiet{30};
constexpr milliseconds kLimit{20000};
constexpr int kLaunches = 7;  // first frames, interleaved with the baseline's; the median
constexpr int kMoves = 400;
constexpr int kPageRounds = 4;  // of kPages PgDn then kPages PgUp
constexpr int kPages = 6;

const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kDown = "\x1b[B";
const std::string kPageDown = "\x1b[6~";
const std::string kPageUp = "\x1b[5~";

struct Size {
  int columns;
  int rows;
};
constexpr Size kSmall{80, 25};
constexpr Size kLarge{400, 120};

struct Program {
  std::string name;
  std::function<std::vector<std::string>(const fs::path& dir)> argv;
  std::function<bool(const ScreenModel&)> up;
  std::string line_end;  // to the end of the current line, ready to type there
  std::string quit;      // ends it from its first screen
};

Program bootduet(const std::string& program) {
  return {"bootduet",
          [program](const fs::path& dir) {
            return std::vector<std::string>{program, dir.string()};
          },
          [](const ScreenModel& s) {
            return s.contains("Edit CONFIG.SYS and AUTOEXEC.BAT Files") &&
                   s.row(23).find("CONFIG.SYS") != std::string::npos;
          },
          "\x1b[F",
          "\x1b"
          "fx"};
}

Program nano(const std::string& program) {
  return {
      "nano",
      [program](const fs::path&) {
        return std::vector<std::string>{program, "--ignorercfiles", "AUTOEXEC.BAT", "CONFIG.SYS"};
      },
      [](const ScreenModel& s) {
        return s.row(0).find("AUTOEXEC.BAT") != std::string::npos && s.contains("^X");
      },
      "\x1b[F", "\x18"};
}

Program vim(const std::string& program) {
  return {"vim",
          [program](const fs::path&) {
            // No vimrc, no viminfo, no swap file: the editor itself, as nano is run.
            return std::vector<std::string>{program, "-u", "NONE",         "-i",        "NONE",
                                            "-N",    "-n", "AUTOEXEC.BAT", "CONFIG.SYS"};
          },
          [](const ScreenModel& s) { return s.contains("\"AUTOEXEC.BAT\""); },
          "A",  // append at the line's end, in insert mode
          ":qa!\r"};
}

std::vector<std::string> child_env() {
  std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  env.push_back("HOME=/nonexistent");
  return env;
}

class Run {
 public:
  Run(const Program& program, const fs::path& dir, Size size)
      : session_(Launch{program.argv(dir), child_env(), dir.string(), size.columns, size.rows}),
        screen_(size.columns, size.rows) {
    first_ = measure_first_frame(session_, screen_, program.up, kFrameQuiet, kLimit);
  }
  ~Run() { session_.kill_and_reap(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const FrameResult& first_frame() const { return first_; }
  KeyResult key(const std::string& keys) { return measure_key(session_, screen_, keys, kKeyQuiet); }
  // Sends `keys` and reads until the reply came and a short pause followed.
  void quick_key(const std::string& keys) {
    session_.send(keys);
    milliseconds wait{1000};
    while (std::optional<Chunk> chunk = session_.read(wait)) {
      session_.send(screen_.feed(chunk->bytes));
      wait = milliseconds(2);
    }
  }
  void wait_exit() { session_.wait_exit(milliseconds(20000)); }
  // The child's CPU time in nanoseconds, from the scheduler's own accounting.
  long long cpu_ns() const {
    std::ifstream in("/proc/" + std::to_string(session_.pid()) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
  }

 private:
  PtySession session_;
  ScreenModel screen_;
  FrameResult first_;
};

// On-CPU microseconds per key over `keys`, after a few to warm up.
double cpu_us_per_key(Run& run, const std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < std::min<std::size_t>(keys.size(), 4); ++i) run.quick_key(keys[i]);
  const long long before = run.cpu_ns();
  for (const std::string& k : keys) run.quick_key(k);
  const long long after = run.cpu_ns();
  if (before < 0 || after < before) return -1;
  return static_cast<double>(after - before) / static_cast<double>(keys.size()) / 1000.0;
}

struct Figures {
  double typing_bytes = -1;  // at the end of the longest of 40 lines of 120 columns
  double pgdn_small = -1, pgdn_large = -1;
  double move_small = -1, move_large = -1;
};

double typing_at_line_end(const Program& program, const fs::path& samples) {
  SampleTree tree(samples);
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "SET LINE" + std::to_string(i) + "=";
    text.append(static_cast<std::size_t>(120 - 9 - (i >= 10)), static_cast<char>('a' + i % 26));
    text += "\r\n";
  }
  std::ofstream(tree.dir() / "AUTOEXEC.BAT", std::ios::binary | std::ios::trunc) << text;
  Run run(program, tree.dir(), kSmall);
  if (!run.first_frame().settled) return -1;
  run.key(program.line_end);
  KeyStats stats;
  for (int i = 0; i < 40; ++i) stats.add(run.key("x"));
  return stats.bytes_per_key();
}

double page_cpu(const Program& program, const fs::path& samples, Size size) {
  SampleTree tree(samples);
  tree.fill_autoexec(32767);
  Run run(program, tree.dir(), size);
  if (!run.first_frame().settled) return -1;
  std::vector<std::string> keys;
  for (int round = 0; round < kPageRounds; ++round) {
    keys.insert(keys.end(), kPages, kPageDown);
    keys.insert(keys.end(), kPages, kPageUp);
  }
  return cpu_us_per_key(run, keys);
}

double move_cpu(const Program& program, const fs::path& samples, Size size) {
  SampleTree tree(samples);
  Run run(program, tree.dir(), size);
  if (!run.first_frame().settled) return -1;
  for (int i = 0; i < 3; ++i) run.key(kDown);
  for (int i = 0; i < 18; ++i) run.key(kRight);
  std::vector<std::string> keys;
  for (int i = 0; i < kMoves; ++i) keys.push_back(i % 2 ? kLeft : kRight);
  return cpu_us_per_key(run, keys);
}

Figures measure(const Program& program, const fs::path& samples) {
  Figures f;
  f.typing_bytes = typing_at_line_end(program, samples);
  f.pgdn_small = page_cpu(program, samples, kSmall);
  f.pgdn_large = page_cpu(program, samples, kLarge);
  f.move_small = move_cpu(program, samples, kSmall);
  f.move_large = move_cpu(program, samples, kLarge);
  return f;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first frame with both files full (32767 bytes each), and the one-frame program's,
// launched in turn so that a change in the machine's load falls on both: the medians of the
// time to the frame's last byte and of the CPU the child had used by then.
struct StartUp {
  double ms = -1, floor_ms = -1;
  double cpu_ms = -1, floor_cpu_ms = -1;
};

StartUp start_up(const Program& editor, const Program& baseline, const fs::path& samples) {
  std::vector<double> ms[2], cpu[2];
  for (int i = 0; i < kLaunches; ++i) {
    SampleTree tree(samples);
    tree.fill_autoexec(32767);
    fs::copy_file(tree.dir() / "AUTOEXEC.BAT", tree.dir() / "CONFIG.SYS",
                  fs::copy_options::overwrite_existing);
    for (const int which : {0, 1}) {
      Run run(which == 0 ? editor : baseline, tree.dir(), kSmall);
      if (!run.first_frame().settled) continue;
      ms[which].push_back(run.first_frame().ms);
      cpu[which].push_back(static_cast<double>(run.cpu_ns()) / 1e6);
    }
  }
  return {median(ms[0]), median(ms[1]), median(cpu[0]), median(cpu[1])};
}
// The instructions from the start to the end of a run that shows its first frame with both
// files full and is then ended by its own keys, counted by callgrind: the start-up's work, which
// the load on a shared machine cannot disturb.
long long start_up_instructions(const Program& program, const std::string& valgrind,
                                const fs::path& samples) {
  SampleTree tree(samples);
  tree.fill_autoexec(32767);
  fs::copy_file(tree.dir() / "AUTOEXEC.BAT", tree.dir() / "CONFIG.SYS",
                fs::copy_options::overwrite_existing);
  const fs::path out = tree.dir() / "callgrind.out";
  Program counted = program;
  counted.argv = [&program, &valgrind, out](const fs::path& dir) {
    std::vector<std::string> argv = {valgrind, "--tool=callgrind",
                                     "--callgrind-out-file=" + out.string()};
    for (std::string& arg : program.argv(dir)) argv.push_back(std::move(arg));
    return argv;
  };
  {
    Run run(counted, tree.dir(), kSmall);
    if (!run.first_frame().settled) return -1;
    run.quick_key(program.quit);
    run.wait_exit();
  }
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("summary: ")) return std::atoll(line.c_str() + 9);
  }
  return -1;
}

std::string fixed(double value, int decimals) {
  if (value < 0) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string times(double a, double b) {
  return a > 0 && b > 0 ? fixed(a / b, 2) + "x" : "-";
}

int usage() {
  std::fprintf(stderr,
               "usage: pty_bench_peers --bootduet PROGRAM --baseline-frame PROGRAM --samples DIR "
               "[--nano PROGRAM] [--vim PROGRAM] [--valgrind PROGRAM] [--start-up-only]\n");
  return 2;
}

int run(int argc, char** argv) {
  std::string ours_program, baseline_program, nano_program, vim_program, valgrind;
  fs::path samples;
  bool start_up_only = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--start-up-only") {
      start_up_only = true;
      --i;
      continue;
    }
    if (i + 1 == argc) return usage();
    const std::string value = argv[i + 1];
    if (flag == "--bootduet") {
      ours_program = fs::absolute(value).string();
    } else if (flag == "--baseline-frame") {
      baseline_program = fs::absolute(value).string();
    } else if (flag == "--nano") {
      nano_program = value;
    } else if (flag == "--vim") {
      vim_program = value;
    } else if (flag == "--valgrind") {
      valgrind = value;
    } else if (flag == "--samples") {
      samples = fs::absolute(value);
    } else {
      return usage();
    }
  }
  if (ours_program.empty() || baseline_program.empty() || samples.empty()) return usage();

  const Program baseline{
      "baseline",
      [baseline_program](const fs::path&) { return std::vector<std::string>{baseline_program}; },
      [](const ScreenModel& s) {
        return s.contains("Edit CONFIG.SYS and AUTOEXEC.BAT Files") && s.contains("CONFIG.SYS");
      },
      ""};
  std::vector<Program> programs = {bootduet(ours_program)};
  if (!nano_program.empty()) programs.push_back(nano(nano_program));
  if (!vim_program.empty()) programs.push_back(vim(vim_program));
  std::vector<Figures> figures;
  if (!start_up_only) {
    for (const Program& p : programs) figures.push_back(measure(p, samples));
  }
  const StartUp ready = start_up(programs[0], baseline, samples);

  if (!start_up_only) {
    std::printf(
        "\nWork per change: pty, TERM=xterm-256color, LANG=C.UTF-8; CPU is the child's own "
        "scheduler time\n\n");
    std::printf("%-58s", "measure");
    for (const Program& p : programs) std::printf(" %10s", p.name.c_str());
    std::printf("\n");
    const auto line = [&](const char* what, const std::function<double(const Figures&)>& get,
                          int decimals) {
      std::printf("%-58s", what);
      for (const Figures& f : figures) std::printf(" %10s", fixed(get(f), decimals).c_str());
      std::printf("\n");
    };
    line(
        "typing at the end of the longest of 40x120, B/key",
        [](const Figures& f) { return f.typing_bytes; }, 1);
    line(
        "PgDn/PgUp on a full box 80x25, CPU us/key", [](const Figures& f) { return f.pgdn_small; },
        1);
    line(
        "PgDn/PgUp on a full box 400x120, CPU us/key",
        [](const Figures& f) { return f.pgdn_large; }, 1);
    line(
        "  growth 80x25 -> 400x120",
        [](const Figures& f) { return f.pgdn_small > 0 ? f.pgdn_large / f.pgdn_small : -1; }, 2);
    line(
        "cursor move 80x25, CPU us/key", [](const Figures& f) { return f.move_small; }, 1);
    line(
        "cursor move 400x120, CPU us/key", [](const Figures& f) { return f.move_large; }, 1);
    line(
        "  growth 80x25 -> 400x120",
        [](const Figures& f) { return f.move_small > 0 ? f.move_large / f.move_small : -1; }, 2);
  }
  std::printf(
      "\nready with two full files: %s ms; the one-frame program (shared libtinfo, setupterm): %s "
      "ms; %s "
      "(median of %d launches in turn)\n",
      fixed(ready.ms, 2).c_str(), fixed(ready.floor_ms, 2).c_str(),
      times(ready.ms, ready.floor_ms).c_str(), kLaunches);
  std::printf("on-CPU by then: %s ms; the one-frame program (shared libtinfo, setupterm): %s ms\n",
              fixed(ready.cpu_ms, 2).c_str(), fixed(ready.floor_cpu_ms, 2).c_str());
  if (!valgrind.empty()) {
    const long long ours = start_up_instructions(programs[0], valgrind, samples);
    const long long base = start_up_instructions(baseline, valgrind, samples);
    std::printf(
        "the same in instructions (callgrind, start to exit): %lld; the one-frame "
        "program: %lld; %s\n",
        ours, base, times(static_cast<double>(ours), static_cast<double>(base)).c_str());
  }
  return 0;
}

}  // namespace
}  // namespace bootduet::bench

int main(int argc, char** argv) {
  return bootduet::bench::run(argc, argv);
}
