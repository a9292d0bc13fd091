// Runs BOOTDUET, nano and a one-line baseline program on an 80x25 pseudo-terminal with the same
// keystrokes and prints what each costs: start-up time, bytes on the wire, latency and memory.
// It reports; it never fails on a figure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/output_cases.h"
#include "bench/pty_measure.h"
#include "bench/sample_tree.h"
#include "tests/faults/pty_session.h"
#include "tests/faults/screen_model.h"

namespace bootduet::bench {
namespace {

using std::chrono::milliseconds;

// Both sizes go into the Launch and into the ScreenModel, and the two must agree or the model
// would wrap and scroll differently from the child. The bootduet predicate looks at row 23, the
// second to last of 25, and the printed heading says 80x25, so a new size must be carried into
// both.
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kFullBox = 32767;
constexpr milliseconds kFrameQuiet{200};
// The silence that ends a key's reply, used by drain and measure_key alike. It must outlast any
// gap inside one reply, or the tail would be counted for the next key.
constexpr milliseconds kKeyQuiet{40};
constexpr milliseconds kLimit{10000};

// The cursor keys in xterm's normal-mode form, ESC [ and a letter, not the application-mode form
// ESC O and a letter.
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kPageDown = "\x1b[6~";

// How one program is started, recognised and ended.
struct Subject {
  std::string name;
  // Receives the scratch directory because the programs find their files in different ways:
  // bootduet takes the directory as an argument, while nano gets bare file names that resolve only
  // because it is started in that directory.
  std::function<std::vector<std::string>(const std::filesystem::path& dir)> argv;
  FramePredicate frame_complete;
  std::vector<std::string> window_command;  // keys sent one after the other, measured as one
  // Sends the keys that leave the program from its normal screen. It need not wait for the exit,
  // since end() does that and kills a child that stays.
  std::function<void(PtySession&, ScreenModel&)> quit;
};

struct Options {
  std::string bootduet;
  std::string baseline;
  std::string nano;  // empty: not installed
  std::filesystem::path samples;
  int runs = 5;
  bool only_output_cases = false;
};

// Fields keep their defaults until a phase fills them: the baseline gets only the first-frame
// ones, and an editor whose first frame never settles keeps -1 for memory and zero full-box bytes.
// Look at `ok` before trusting the rest.
struct Figures {
  std::vector<double> frame_ms;  // one per launch on the sample tree
  // Holds the count of the latest launch only, unlike frame_ms, which keeps one entry per launch.
  std::size_t frame_bytes = 0;
  std::size_t full_frame_bytes = 0;
  KeyStats typing;
  KeyStats down;
  KeyStats page_down;
  KeyResult window;
  long rss_sample_kib = -1;
  long rss_full_kib = -1;
  bool ok = true;
  std::string note;

  // Sorts a copy so that the launches stay in order. An even count gives the upper of the two
  // middle values: with 4 launches it is sorted[2], the third smallest. No launches gives 0, which
  // ratio() shows as "-" when it is the divisor.
  double median_frame_ms() const {
    if (frame_ms.empty()) return 0;
    std::vector<double> sorted = frame_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Built from nothing rather than from the caller's environment, so the locale, terminal type and
// home are the same for each subject. Only PATH is passed on, and only when it is set.
std::vector<std::string> child_env() {
  std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  env.push_back("HOME=/nonexistent");  // no rc files, no history
  return env;
}

Launch launch_for(const Subject& subject, const std::filesystem::path& dir) {
  return Launch{subject.argv(dir), child_env(), dir.string(), kColumns, kRows};
}

// Reads until the child falls silent and keeps the screen model current. Whatever feed() returns
// is sent back to the child, so the model plays the terminal's side of the exchange.
void drain(PtySession& session, ScreenModel& screen) {
  for (const Chunk& c : read_until_quiet(session, kKeyQuiet, milliseconds(5000))) {
    session.send(screen.feed(c.bytes));
  }
}

// Sends keys that are not measured. Each press is drained before the next, so no late output is
// left over to be charged to a measured key that follows.
void press(PtySession& session, ScreenModel& screen, const std::string& keys, int times) {
  for (int i = 0; i < times; ++i) {
    session.send(keys);
    drain(session, screen);
  }
}

// Leaves no child running: the subject's own keys come first, then up to 3 seconds of waiting,
// then a kill. Anything read from the live process, such as its peak memory, must be taken before
// this call.
void end(const Subject& subject, PtySession& session, ScreenModel& screen) {
  subject.quit(session, screen);
  if (!session.wait_exit(milliseconds(3000))) session.kill_and_reap();
}

// One launch on the sample tree that only waits for the first frame.
std::optional<FrameResult> first_frame(const Subject& subject, const std::filesystem::path& dir) {
  PtySession session(launch_for(subject, dir));
  ScreenModel screen(kColumns, kRows);
  FrameResult frame =
      measure_first_frame(session, screen, subject.frame_complete, kFrameQuiet, kLimit);
  // Runs for an unsettled frame too, so a failed launch is also ended before the function returns.
  end(subject, session, screen);
  if (!frame.settled) return std::nullopt;
  return frame;
}

// The first frame of `options.runs` fresh starts into `f`; false when one never settled.
bool first_frames(const Subject& subject, const Options& options, const std::filesystem::path& dir,
                  Figures& f) {
  for (int run = 0; run < options.runs; ++run) {
    std::optional<FrameResult> frame = first_frame(subject, dir);
    // Launches that settled before the failure stay in frame_ms, so the launch count in the
    // printed heading can be lower than options.runs.
    if (!frame) return false;
    f.frame_ms.push_back(frame->ms);
    f.frame_bytes = frame->bytes;
  }
  return true;
}

// Works in three phases: repeated fresh starts, one session on the sample files for typing and the
// Window command, and one on a full file for scrolling. A failed first phase returns at once and
// the later ones are not run.
Figures measure_editor(const Subject& subject, const Options& options) {
  Figures f;
  // Declared before the sessions that run in it, so it is destroyed after them and the directory
  // outlives its children.
  SampleTree sample(options.samples);
  if (!first_frames(subject, options, sample.dir(), f)) {
    f.ok = false;
    f.note = "first frame never settled";
    return f;
  }

  {
    // Typing in the middle of "PATH C:\DOS;C:\WINDOWS;C:\UTILS;C:\NC", then the Window command.
    PtySession session(launch_for(subject, sample.dir()));
    ScreenModel screen(kColumns, kRows);
    // The result is not needed here. The call lets the start-up output pass so that it is not
    // counted for the keys below.
    measure_first_frame(session, screen, subject.frame_complete, kFrameQuiet, kLimit);
    press(session, screen, kDown, 3);
    // From the start of the line, 18 steps pass `PATH C:\DOS;C:\WIN` and stop before the D of
    // WINDOWS. Each typed x therefore pushes text to its right, which costs more to redraw than
    // typing at the end of a line.
    press(session, screen, kRight, 18);
    // The count is repeated by hand in the row labels of print(), "x10" here and "x15" for cursor
    // down, so change both together.
    for (int i = 0; i < 10; ++i) f.typing.add(measure_key(session, screen, "x", kKeyQuiet));
    for (const std::string& keys : subject.window_command) {
      // The steps are added up into one figure: 2 ms for Alt+W and 3 ms for the A after it give 5
      // ms. One answered step is enough to mark the whole command as answered.
      KeyResult step = measure_key(session, screen, keys, kKeyQuiet);
      f.window.bytes += step.bytes;
      f.window.latency_ms += step.latency_ms;
      f.window.answered = f.window.answered || step.answered;
    }
    // Read while the child still runs, because end() may kill and reap it.
    f.rss_sample_kib = session.peak_rss_kib();
    end(subject, session, screen);
  }

  {
    // A box filled to the limit: cursor down inside the first page, then page down through it.
    SampleTree full(options.samples);
    const int lines = full.fill_autoexec(kFullBox);
    PtySession session(launch_for(subject, full.dir()));
    ScreenModel screen(kColumns, kRows);
    FrameResult frame =
        measure_first_frame(session, screen, subject.frame_complete, kFrameQuiet, kLimit);
    f.full_frame_bytes = frame.bytes;
    for (int i = 0; i < 15; ++i) f.down.add(measure_key(session, screen, kDown, kKeyQuiet));
    // Stop a page short of the end for either editor's page height.
    const int pages = lines / (kRows - 4) - 1;
    // With 25 rows a page is taken as 21 lines, so 840 lines give 840 / 21 - 1 = 39 presses. Fewer
    // than 42 lines give zero or less and the loop does not run.
    for (int i = 0; i < pages; ++i)
      f.page_down.add(measure_key(session, screen, kPageDown, kKeyQuiet));
    f.rss_full_kib = session.peak_rss_kib();
    end(subject, session, screen);
  }
  return f;
}

Subject bootduet_subject(const std::string& program) {
  return Subject{"bootduet",
                 [program](const std::filesystem::path& dir) {
                   return std::vector<std::string>{program, dir.string()};
                 },
                 [](const ScreenModel& s) {
                   // The caption and both labels are required together, so a frame that is only
                   // partly drawn does not count as complete.
                   return s.row(0).find("Edit CONFIG.SYS and AUTOEXEC.BAT Files") !=
                              std::string::npos &&
                          s.row(23).find("AUTOEXEC.BAT") != std::string::npos &&
                          s.row(23).find("CONFIG.SYS") != std::string::npos;
                 },
                 {"\x1bw", "a"},
                 [](PtySession& session, ScreenModel& screen) {
                   // The literal is split because f is a hex digit: "\x1bf" would be read as one
                   // escape, not as ESC followed by f. "\x1bw" needs no split, since w is not a
                   // hex digit.
                   press(session, screen,
                         "\x1b"
                         "f",
                         1);
                   // Sent as a separate press, so the menu opened by Alt+F has been drawn before
                   // its item is chosen.
                   press(session, screen, "x", 1);
                 }};
}

Subject nano_subject(const std::string& program) {
  return Subject{
      "nano",
      [program](const std::filesystem::path&) {
        return std::vector<std::string>{program, "--ignorercfiles", "AUTOEXEC.BAT", "CONFIG.SYS"};
      },
      [](const ScreenModel& s) {
        return s.row(0).find("AUTOEXEC.BAT") != std::string::npos &&
               s.row(kRows - 1).find("^X") != std::string::npos;
      },
      // nano has no side-by-side view; switching to the other file is its nearest command.
      {"\x1b."},
      [](PtySession& session, ScreenModel& screen) {
        // Each ^X closes one buffer and two files are open, so at least two rounds are expected
        // and six is the cap. wait_exit with 0 ms only polls, which stops the keys once nano has
        // gone.
        for (int i = 0; i < 6 && !session.wait_exit(milliseconds(0)); ++i) {
          press(session, screen, "\x18", 1);  // ^X
          // Answering n drops the typed characters, so the files on disk are not rewritten by
          // nano.
          if (screen.contains("Save modified buffer")) press(session, screen, "n", 1);
        }
      }};
}

// Has no window command, because it goes only through measure_baseline, which sends no keys but
// the quit key.
Subject baseline_subject(const std::string& program) {
  return Subject{
      "baseline",
      [program](const std::filesystem::path&) { return std::vector<std::string>{program}; },
      [](const ScreenModel& s) { return s.contains("BOOTDUET baseline: one line"); },
      {},
      [](PtySession& session, ScreenModel&) { session.send("q"); }};
}

std::string fixed(double value, int decimals) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A divisor of zero or below means there is no figure, such as -1 for memory that was not read,
// and gives "-". Otherwise 3 against 2 gives "1.50x".
std::string ratio(double a, double b) {
  return b > 0 ? fixed(a / b, 2) + "x" : "-";
}

// The headings and the figures both pass through here, which keeps their columns aligned. The
// widths are minimums, so a label over 34 characters shifts its line instead of being cut.
void row(const std::string& what, const std::string& ours, const std::string& theirs,
         const std::string& r, const std::string& target) {
  std::printf("%-34s %12s %12s %9s  %s\n", what.c_str(), ours.c_str(), theirs.c_str(), r.c_str(),
              target.c_str());
}

std::string verdict(bool met) {
  return met ? "met" : "MISSED";
}

// A target is judged only on figures that were measured.
std::string judged(const Figures& ours, bool met) {
  return ours.ok ? verdict(met) : "not measured";
}

void print(const Figures& ours, const std::optional<Figures>& nano, const Figures& base) {
  // Nano has three states: no value means it is not installed, a value with ok false means it ran
  // but gave no usable frame, and only ok true fills its column. The first two show "-" and are
  // told apart by the last lines printed.
  const bool have_nano = nano && nano->ok;
  // The getter is called only when have_nano holds, so an empty optional is never dereferenced.
  auto other = [&](const std::function<std::string(const Figures&)>& get) {
    return have_nano ? get(*nano) : std::string("-");
  };
  auto other_ratio = [&](double mine, const std::function<double(const Figures&)>& get) {
    return have_nano ? ratio(mine, get(*nano)) : std::string("-");
  };
  std::printf("\nTerminal harness: 80x25 pty, TERM=xterm-256color, LANG=C.UTF-8\n");
  std::printf(
      "first frame = caption and both labels drawn, then %lld ms without output (not "
      "counted); median of %zu launches\n\n",
      static_cast<long long>(kFrameQuiet.count()), ours.frame_ms.size());
  row("measure", "bootduet", have_nano ? "nano" : "nano n/a", "ratio", "target");
  row("first frame, ms", fixed(ours.median_frame_ms(), 2),
      other([](const Figures& f) { return fixed(f.median_frame_ms(), 2); }),
      other_ratio(ours.median_frame_ms(), [](const Figures& f) { return f.median_frame_ms(); }),
      "");
  row("first frame, bytes", std::to_string(ours.frame_bytes),
      other([](const Figures& f) { return std::to_string(f.frame_bytes); }),
      other_ratio(static_cast<double>(ours.frame_bytes),
                  [](const Figures& f) { return static_cast<double>(f.frame_bytes); }),
      "");
  row("first frame (full box), bytes", std::to_string(ours.full_frame_bytes),
      other([](const Figures& f) { return std::to_string(f.full_frame_bytes); }),
      other_ratio(static_cast<double>(ours.full_frame_bytes),
                  [](const Figures& f) { return static_cast<double>(f.full_frame_bytes); }),
      "");
  // The member pointer picks the same KeyStats out of both programs' figures, so one call prints
  // the bytes row and the latency row. A limit of 0 means no target; with a limit of 20, an
  // average of 12.5 bytes prints "<= 20: met".
  auto keys = [&](const std::string& what, const KeyStats Figures::*stats, double limit) {
    const KeyStats& mine = ours.*stats;
    row(what + ", bytes/key", fixed(mine.bytes_per_key(), 1),
        other([&](const Figures& f) { return fixed((f.*stats).bytes_per_key(), 1); }),
        other_ratio(mine.bytes_per_key(),
                    [&](const Figures& f) { return (f.*stats).bytes_per_key(); }),
        limit > 0 ? "<= " + fixed(limit, 0) + ": " + judged(ours, mine.bytes_per_key() <= limit)
                  : "");
    row(what + ", ms/key", fixed(mine.latency_per_key(), 2),
        other([&](const Figures& f) { return fixed((f.*stats).latency_per_key(), 2); }),
        other_ratio(mine.latency_per_key(),
                    [&](const Figures& f) { return (f.*stats).latency_per_key(); }),
        "");
  };
  keys("typed char (mid-line, x10)", &Figures::typing, 20);
  keys("cursor down (x15)", &Figures::down, 10);
  keys("PgDn, full box (x" + std::to_string(ours.page_down.keys) + ")", &Figures::page_down, 0);
  row("Window cmd Alt+W,A, bytes", std::to_string(ours.window.bytes),
      other([](const Figures& f) { return std::to_string(f.window.bytes); }),
      other_ratio(static_cast<double>(ours.window.bytes),
                  [](const Figures& f) { return static_cast<double>(f.window.bytes); }),
      have_nano ? "(nano: M-. next file)" : "");
  row("Window cmd Alt+W,A, ms", fixed(ours.window.latency_ms, 2),
      other([](const Figures& f) { return fixed(f.window.latency_ms, 2); }),
      other_ratio(ours.window.latency_ms, [](const Figures& f) { return f.window.latency_ms; }),
      "");
  // Gives an empty target unless both readings are positive, so neither the -1 of an unread figure
  // nor the 0 passed when nano has no figures is ever judged.
  const auto rss_target = [&](long mine, long theirs) {
    return have_nano && mine > 0 && theirs > 0 ? "< nano: " + judged(ours, mine < theirs)
                                               : std::string();
  };
  row("peak memory (sample), KiB", std::to_string(ours.rss_sample_kib),
      other([](const Figures& f) { return std::to_string(f.rss_sample_kib); }),
      other_ratio(static_cast<double>(ours.rss_sample_kib),
                  [](const Figures& f) { return static_cast<double>(f.rss_sample_kib); }),
      rss_target(ours.rss_sample_kib, have_nano ? nano->rss_sample_kib : 0));
  row("peak memory (full box), KiB", std::to_string(ours.rss_full_kib),
      other([](const Figures& f) { return std::to_string(f.rss_full_kib); }),
      other_ratio(static_cast<double>(ours.rss_full_kib),
                  [](const Figures& f) { return static_cast<double>(f.rss_full_kib); }),
      rss_target(ours.rss_full_kib, have_nano ? nano->rss_full_kib : 0));
  std::printf("\n");
  row("first frame vs baseline", "bootduet", "baseline", "ratio", "target");
  const double base_ms = base.median_frame_ms();
  // The target scales with the baseline measured in the same run: a baseline median of 4 ms allows
  // up to 6 ms.
  row("first frame, ms", fixed(ours.median_frame_ms(), 2), fixed(base_ms, 2),
      ratio(ours.median_frame_ms(), base_ms),
      "<= 1.5x: " + judged(ours, base_ms > 0 && ours.median_frame_ms() <= 1.5 * base_ms));
  row("first frame, bytes", std::to_string(ours.frame_bytes), std::to_string(base.frame_bytes),
      ratio(static_cast<double>(ours.frame_bytes), static_cast<double>(base.frame_bytes)), "");
  if (!nano) std::printf("\nnano not installed\n");
  if (nano && !nano->ok) std::printf("\nnano: %s\n", nano->note.c_str());
}

// Fills only the first-frame figures and ok, so print() must not read key or memory figures from
// the baseline.
Figures measure_baseline(const Subject& subject, const Options& options) {
  Figures f;
  SampleTree sample(options.samples);
  if (!first_frames(subject, options, sample.dir(), f)) f.ok = false;
  return f;
}

// Returns the exit status 2, so main can print the usage and leave in one statement.
int usage() {
  std::fprintf(stderr,
               "usage: pty_bench --bootduet PROGRAM --baseline PROGRAM --samples DIR "
               "[--nano PROGRAM] [--runs N] [--output-cases only]\n");
  return 2;
}

}  // namespace
}  // namespace bootduet::bench

int main(int argc, char** argv) {
  using namespace bootduet::bench;
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    // For --runs, atoi gives 0 for text that is not a number, and max raises that and negative
    // values to 1, so at least one launch is made.
    if (flag == "--bootduet")
      options.bootduet = value;
    else if (flag == "--baseline")
      options.baseline = value;
    else if (flag == "--nano")
      options.nano = value;
    else if (flag == "--samples")
      options.samples = value;
    else if (flag == "--output-cases")
      options.only_output_cases = value == "only";
    else if (flag == "--runs")
      options.runs = std::max(1, std::atoi(value.c_str()));
    else
      return usage();
  }
  // Only nano may be left out; its empty path is what later skips its measurement.
  if (options.bootduet.empty() || options.baseline.empty() || options.samples.empty())
    return usage();
  // Each child runs in its scratch tree, so every path must stand on its own.
  for (std::string* program : {&options.bootduet, &options.baseline, &options.nano}) {
    // An empty path must stay empty, because it marks nano as not installed. The others are
    // resolved against the current directory, not PATH: started in /work, a bare "nano" becomes
    // /work/nano.
    if (!program->empty()) *program = std::filesystem::absolute(*program).string();
  }
  options.samples = std::filesystem::absolute(options.samples);

  // Built after the paths are made absolute, because it takes copies of them.
  const OutputCaseOptions output{options.bootduet, options.nano, options.samples};
  if (options.only_output_cases) {
    run_output_cases(output);
    return 0;
  }
  // The subjects are measured one after another, each ending its children before the next starts,
  // so they do not compete for the processor.
  const Figures base = measure_baseline(baseline_subject(options.baseline), options);
  const Figures ours = measure_editor(bootduet_subject(options.bootduet), options);
  std::optional<Figures> nano;
  if (!options.nano.empty()) nano = measure_editor(nano_subject(options.nano), options);
  // The table is still printed after this note, with "not measured" in place of a verdict, and the
  // exit status stays 0.
  if (!ours.ok) std::printf("bootduet: %s\n", ours.note.c_str());
  print(ours, nano, base);
  run_output_cases(output);
  return 0;
}
