// A static program that draws one full frame: the alternate screen, 80x25 cells in the
// editor's colours with its caption and labels, in one write, then it waits for any key. The
// floor that the editor's start-up with two full files is compared with.
#include <unistd.h>

#include <string>

int main() {
  std::string frame = "\x1b[?1049h\x1b[H\x1b[0;31;47m";
  for (int y = 0; y < 25; ++y) {
    std::string row(80, ' ');
    if (y == 0) row.replace(21, 38, "Edit CONFIG.SYS and AUTOEXEC.BAT Files");
    if (y == 23) {
      row.replace(14, 12, "AUTOEXEC.BAT");
      row.replace(54, 10, "CONFIG.SYS");
    }
    frame += row;
    if (y < 24) frame += "\r\n";
  }
  if (write(STDOUT_FILENO, frame.data(), frame.size()) < 0) return 1;
  char key;
  const bool read_failed = read(STDIN_FILENO, &key, 1) < 0;
  const std::string leave = "\x1b[?1049l";
  if (write(STDOUT_FILENO, leave.data(), leave.size()) < 0) return 1;
  return read_failed ? 1 : 0;
}
