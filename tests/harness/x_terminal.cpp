/*
 * Runs a shell script in a real xterm on a private, invisible X server, so that tests can type
 * keys, read the output and look at pixels. The constructor works in a fixed order: scratch
 * folder, Xvfb, its display number, xterm, and finally the window id that typing and screenshots
 * need. Output is read from the log xterm keeps in the folder, and screenshots are XWD files
 * decoded here. stop undoes all of it, from the destructor or from a constructor that fails
 * halfway.
 */
#include "tests/harness/x_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/process.h"

extern char** environ;

namespace bootduet::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Starts `argv` in a process group of its own, with the environment plus `extra` and its output
// to /dev/null; descriptors without close-on-exec (Xvfb's -displayfd pipe) stay open in it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra.begin(), extra.end());
  // The pointers are collected only once env_strings is complete, because a growing vector moves
  // its strings and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group, so stopping it takes its children too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own process id becomes its group id, which is what lets end_group
  // signal the whole group through the negated pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawnp returns its error number directly. The result is checked only after both helper
  // objects are destroyed, so the exception leaks neither.
  const int rc = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(argv[0] + " could not be started");
  return pid;
}

// Asks the group to end, then reaps its leader so that no zombie remains. The pid is reset to -1,
// which makes a second call do nothing. The guard matters: with pid 0, kill would signal the
// test's own process group.
void end_group(pid_t& pid) noexcept {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so callers may poll for one that is yet
  // to appear.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Big-endian 32-bit field `index` of an XWD header.
unsigned field(const std::string& data, std::size_t index) {
  // Field 4 is bytes 16 to 19; 00 00 02 80 there reads as 640. A field beyond the end reads as 0,
  // so an empty file fails the format check in parse_xwd.
  const std::size_t at = index * 4;
  if (at + 4 > data.size()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

int shift_of(unsigned mask) {
  int shift = 0;
  // Counts the zero bits below the mask: 0xFF00 gives 8. The test for 0 keeps an empty mask from
  // looping forever.
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The pixels of an XWD file in the true-colour form Xvfb's 24-bit screen gives (ZPixmap, 32
// bits per pixel); nothing for any other form.
std::optional<Pixels> parse_xwd(const std::string& data) {
  const unsigned header_size = field(data, 0);
  const unsigned format = field(data, 2);
  const unsigned width = field(data, 4);
  const unsigned height = field(data, 5);
  const unsigned byte_order = field(data, 7);
  const unsigned bits_per_pixel = field(data, 11);
  const unsigned bytes_per_line = field(data, 12);
  const unsigned masks[3] = {field(data, 14), field(data, 15), field(data, 16)};
  const unsigned ncolours = field(data, 19);
  // Lines may be padded, so bytes_per_line can be larger than four times the width but not
  // smaller. The unsigned long factor keeps the product from wrapping at 32 bits.
  if (format != 2 || bits_per_pixel != 32 || width == 0 || height == 0 ||
      bytes_per_line < 4ul * width)
    return std::nullopt;
  // The pixels follow the header and a colour table of 12 bytes an entry: a 100-byte header with
  // 256 entries puts them at 3172.
  const std::size_t start = header_size + 12ul * ncolours;
  // The loops below index the data unchecked, so a truncated file has to be turned away here.
  if (data.size() < start + static_cast<std::size_t>(bytes_per_line) * height) return std::nullopt;
  Pixels p{static_cast<int>(width), static_cast<int>(height), {}};
  p.rgb.reserve(static_cast<std::size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const std::size_t at = start + static_cast<std::size_t>(y) * bytes_per_line + x * 4ul;
      unsigned v = 0;
      for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        // With byte order 0 the lowest byte comes first: 33 22 11 00 becomes 0x00112233, the same
        // value that 00 11 22 33 gives in the other order.
        v |= byte_order == 0 ? b << (8 * i) : b << (8 * (3 - i));
      }
      unsigned rgb = 0;
      // Red, green and blue are appended in that order. With masks FF0000, FF00 and FF the value
      // 0x00112233 grows through 0x11 and 0x1122 to 0x112233, whatever positions the server uses
      // for its channels.
      for (const unsigned mask : masks) rgb = (rgb << 8) | (((v & mask) >> shift_of(mask)) & 0xFF);
      p.rgb.push_back(rgb);
    }
  }
  return p;
}

}  // namespace

// An empty result means that all the tools were found. The lookup goes through sh because command
// is built into the shell.
std::string missing_x_terminal_tools() {
  std::string missing;
  for (const char* tool : {"Xvfb", "xterm", "xdotool", "xwd"}) {
    if (run_process({"sh", "-c", std::string("command -v ") + tool}).exit_code != 0) {
      missing += (missing.empty() ? "" : ", ") + std::string(tool);
    }
  }
  return missing.empty() ? "" : "not installed: " + missing + " (scripts/install-deps.sh)";
}

double Pixels::share_of(unsigned colour) const {
  // Without pixels the division would be 0 by 0.
  if (rgb.empty()) return 0;
  std::size_t n = 0;
  for (const unsigned c : rgb) n += c == colour;
  return static_cast<double>(n) / static_cast<double>(rgb.size());
}

XTerminal::XTerminal(const std::filesystem::path& script,
                     const std::vector<std::string>& environment) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bootduet-xterm-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  try {
    // Xvfb picks a free display and writes its number down the pipe.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The pipe has no close-on-exec flag, so Xvfb inherits the write end under the same number.
    // The parent then closes its own copy, so that a server that dies early shows up as end of
    // file rather than as silence.
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
                     "0", "1024x768x24"},
                    {});
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + 10s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      struct pollfd p {
        fds[0], POLLIN, 0
      };
      // The short poll of 100 ms returns here often enough for the deadline to be noticed.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      // End of file or an error leaves the number without its line feed, and the check after the
      // loop reports that as a failed start.
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));

    std::vector<std::string> env = environment;
    env.push_back("DISPLAY=" + display_);
    // The log switched on here is the file that output and wait_for_output read.
    xterm_ = spawn({"xterm", "-geometry", "80x25", "-l", "-lf", (dir_ / "log").string(), "-e", "sh",
                    script.string()},
                   env);
    const auto shown_by = Clock::now() + 10s;
    while (window_.empty() && Clock::now() < shown_by) {
      std::istringstream ids(
          x_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(xterm_)}));
      for (std::string id; std::getline(ids, id);) {
        // The tool's result also holds its error messages, so only lines made of digits alone are
        // taken as window ids. If there are several, the last one wins.
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) window_ = id;
      }
      if (window_.empty()) std::this_thread::sleep_for(50ms);
    }
    if (window_.empty()) throw std::runtime_error("xterm showed no window");
  } catch (...) {
    stop();
    throw;
  }
}

XTerminal::~XTerminal() {
  stop();
}

void XTerminal::stop() noexcept {
  // xterm goes before the server it draws on, and the folder goes last because xterm writes its
  // log there.
  end_group(xterm_);
  end_group(server_);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string XTerminal::x_tool(const std::vector<std::string>& argv) const {
  // DISPLAY is set for this one command only, leaving the test's own environment alone. The exit
  // code is dropped, so callers judge success by what they get back.
  std::vector<std::string> command = {"env", "DISPLAY=" + display_};
  command.insert(command.end(), argv.begin(), argv.end());
  return run_process(command).output;
}

std::string XTerminal::output() const {
  return read_file(dir_ / "log");
}

bool XTerminal::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  // The whole log is searched each time, so text that appeared before the call counts too.
  while (output().find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void XTerminal::type_keys(const std::vector<std::string>& keys) const {
  // Typed through the X server's test extension into the focused window, as a keyboard types:
  // xterm ignores keys sent to it as events.
  std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", window_, "key"};
  // All keys go into the same xdotool run as the focus change, so they are typed in order and only
  // after it.
  command.insert(command.end(), keys.begin(), keys.end());
  x_tool(command);
}

std::optional<Pixels> XTerminal::screenshot() const {
  const std::filesystem::path shot = dir_ / "shot.xwd";
  x_tool({"xwd", "-silent", "-id", window_, "-out", shot.string()});
  return parse_xwd(read_file(shot));
}

}  // namespace bootduet::e2e
