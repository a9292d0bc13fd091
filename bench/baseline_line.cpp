// The smallest terminal program: one line out, then it waits for any key. The terminal harness
// times its first frame as the floor that a full-screen program's start-up is compared with.
#include <unistd.h>

int main() {
  static constexpr char kLine[] = "BOOTDUET baseline: one line\r\n";
  if (write(STDOUT_FILENO, kLine, sizeof kLine - 1) < 0) return 1;
  char key;
  return read(STDIN_FILENO, &key, 1) < 0 ? 1 : 0;
}
