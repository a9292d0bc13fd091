// A program that draws one full frame: the alternate screen, 80x25 cells in the editor's colours
// with its caption and labels, in one write, then it waits for any key. The floor that the
// editor's start-up with two full files is compared with; linked as the program must be, with
// the system's shared libtinfo, it first reads the terminal's entry by setupterm as the program
// does.
#include <unistd.h>

#include <cstring>

#ifdef BASELINE_READS_TERMINFO
#include <term.h>
#endif

namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[H\x1b[0;31;47m";
constexpr char kLeave[] = "\x1b[?1049l";
constexpr int kColumns = 80;
constexpr int kRows = 25;

void put(char* row, int column, const char* text) {
  std::memcpy(row + column, text, std::strlen(text));
}

}  // namespace

int main() {
#ifdef BASELINE_READS_TERMINFO
  int status = 0;
  setupterm(nullptr, STDOUT_FILENO, &status);  // an unknown TERM is no matter here
#endif
  // The alternate screen's opening, then each row and its CR LF.
  static char frame[sizeof kEnter + kRows * (kColumns + 2)];
  std::memcpy(frame, kEnter, sizeof kEnter - 1);
  char* at = frame + sizeof kEnter - 1;
  for (int y = 0; y < kRows; ++y) {
    std::memset(at, ' ', kColumns);
    if (y == 0) put(at, 21, "Edit CONFIG.SYS and AUTOEXEC.BAT Files");
    if (y == kRows - 2) {
      put(at, 14, "AUTOEXEC.BAT");
      put(at, 54, "CONFIG.SYS");
    }
    at += kColumns;
    if (y < kRows - 1) {
      *at++ = '\r';
      *at++ = '\n';
    }
  }
  if (write(STDOUT_FILENO, frame, static_cast<std::size_t>(at - frame)) < 0) return 1;
  char key;
  const bool read_failed = read(STDIN_FILENO, &key, 1) < 0;
  if (write(STDOUT_FILENO, kLeave, sizeof kLeave - 1) < 0) return 1;
  return read_failed ? 1 : 0;
}
