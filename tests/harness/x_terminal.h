// A real X terminal emulator for the end-to-end tests: a virtual X server (Xvfb) with one xterm
// in it, keys typed into it by xdotool as a user's keyboard would, what xterm read from the
// program logged to a file, and the window's pixels read back from a screenshot (xwd).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bootduet::e2e {

using namespace std::chrono_literals;

// What the machine lacks to run one, in words for a test's skip; empty when it has it all.
std::string missing_x_terminal_tools();

// The pixels of a window, as 0xRRGGBB.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned> rgb;
  // The share of pixels that are exactly this colour.
  double share_of(unsigned colour) const;
};

class XTerminal {
 public:
  // Starts Xvfb on a free display and in it `xterm -geometry 80x25 -e sh script`, with these
  // environment settings added (LANG, say). Throws std::runtime_error when either cannot start.
  XTerminal(const std::filesystem::path& script, const std::vector<std::string>& environment);
  ~XTerminal();
  XTerminal(const XTerminal&) = delete;
  XTerminal& operator=(const XTerminal&) = delete;

  // Waits until what xterm has read from its program contains `text`, so that everything sent
  // before it has been taken in (modes set) by the time a key is typed.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  std::string output() const;  // everything xterm read so far

  // Keys as xdotool names them ("alt+f", "x", "Return"), typed into the focused window.
  void type_keys(const std::vector<std::string>& keys) const;

  // A screenshot of the xterm window.
  std::optional<Pixels> screenshot() const;

 private:
  void stop() noexcept;
  std::string x_tool(const std::vector<std::string>& argv) const;

  std::filesystem::path dir_;  // the log and the X authority live here
  std::string display_;
  pid_t server_ = -1;
  pid_t xterm_ = -1;
  std::string window_;
};

}  // namespace bootduet::e2e
